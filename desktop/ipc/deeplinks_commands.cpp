/*
 * Fills the table with rows that hand queued deep links to the page, open text in a terminal and
 * write capture files. Each body reads its state or arguments first, and a failure there rejects
 * the call before any outside effect. The outside effects of the terminal and window-capture rows
 * go through CommandDeps, whose callables the row closures keep for as long as the table holds
 * them.
 */
#include "desktop/ipc/deeplinks_commands.hpp"

#include "desktop/deep_links.hpp"

namespace deep_links {

void register_deeplinks_commands_with(vs::ipc::CommandTable& table, CommandDeps deps) {
  using vs::ipc::Call;
  using vs::ipc::RunsOn;
  using vs::ipc::Value;

  // drain_pending_deep_links: no args; PendingDeepLinksState; main thread; list of events
  table.add("drain_pending_deep_links", RunsOn::main_thread, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto state, call.state<PendingDeepLinksState>());
    // Starting from an array makes an empty queue resolve with [] rather than null.
    Value out = Value::array();
    for (const auto& e : state->drain()) out.push_back(to_json(e));
    return out;
  });

  // Both terminal rows share this one opener; copying a body copies the pointer, not the callable.
  auto opener = std::make_shared<terminal_handoff::UriOpener>(std::move(deps.opener));
  // open_terminal_composer / open_terminal_ai_note: text, label; main thread; null
  table.add("open_terminal_composer", RunsOn::main_thread, [opener](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto text, call.args().text("text"));
    VS_TRY_DECL(auto label, call.args().text("label"));
    VS_TRY(terminal_handoff::open_terminal_composer(*opener, text, label));
    return Value(nullptr);
  });
  table.add("open_terminal_ai_note", RunsOn::main_thread, [opener](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto text, call.args().text("text"));
    VS_TRY_DECL(auto label, call.args().text("label"));
    VS_TRY(terminal_handoff::open_terminal_ai_note(*opener, text, label));
    return Value(nullptr);
  });

  // dev_write_marketing_capture_complete: no args; main thread; the marker's path
  table.add("dev_write_marketing_capture_complete", RunsOn::main_thread, [](Call&) -> vs::Result<Value> {
    VS_TRY_DECL(auto path, marketing_capture::dev_write_marketing_capture_complete());
    return Value(path);
  });

  // dev_capture_window_png: filename; blocking pool; the written path
  auto capture = deps.capture;
  table.add_blocking("dev_capture_window_png", vs::ipc::JoinErrorText::bare,
                     [capture](Call& call) -> vs::Result<vs::ipc::BlockingJob> {
                       VS_TRY_DECL(auto filename, call.args().text("filename"));
                       // The job runs after this body has returned, so it captures its own copies
                       // of the filename and the capture callable and nothing from Call.
                       return vs::ipc::BlockingJob([capture, filename]() -> vs::Result<Value> {
                         VS_TRY_DECL(auto path, capture(filename));
                         return Value(path);
                       });
                     });
}

}  // namespace deep_links
