# The trackers: one folder each, its client, pull, push and provider in the sync library.
foreach(tracker common github linear jira)
  include(${CMAKE_CURRENT_LIST_DIR}/${tracker}/${tracker}.cmake)
endforeach()
