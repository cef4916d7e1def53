# The Linear provider: GraphQL client, pull and push, in the sync library beside GitHub's.
target_sources(vs_sync PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/linear_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/providers/linear_provider.cpp)
