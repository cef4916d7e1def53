// The dialog operations through a real application: the call is answered when the user
// closes the dialog (here: the test, through the dialog's response).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>

#include "platform/app/app.hpp"
#include "platform/app/facilities/dialogs.hpp"

namespace {

namespace fs = std::filesystem;

// One call and its answer. Without respond no timer is set up, so the reply has to come without a
// dialog; an empty expected means that only part of the text is checked.
struct Step {
  std::string command;
  std::string args;                         // JSON
  std::function<void(GtkWindow*)> respond;  // what "the user" does with the dialog; empty: none appears
  std::string expected;                     // the reply text
};

// The last visible dialog among the top-level windows, or null while none is shown. g_list_free
// releases just the list; the windows still belong to GTK.
GtkWindow* find_dialog() {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* it = all; it != nullptr; it = it->next) {
    if (GTK_IS_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) found = GTK_WINDOW(it->data);
  }
  g_list_free(all);
  return found;
}

TEST(Dialogs, AnswerWhenTheUserIsDone) {
  // mkdtemp writes the final name over the XXXXXX, so it needs this writable string.
  std::string tmpl = (fs::temp_directory_path() / "vs-dialogs-XXXXXX").string();
  fs::path dir = mkdtemp(tmpl.data());
  // Set before the app is built, because GLib reads the variable once and keeps the result.
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);

  const std::vector<Step> steps = {
      {"dialog|confirm", R"({"message":"Quit?","title":"Vorn"})",
       [](GtkWindow* d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT); }, R"({"ok":true,"value":true})"},
      {"dialog|ask", R"({"message":"Really?","kind":"warning","okLabel":"Do it","cancelLabel":"Keep"})",
       [](GtkWindow* d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL); }, R"({"ok":true,"value":false})"},
      {"dialog|message", R"({"message":"Done"})",
       [](GtkWindow* d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_DELETE_EVENT); }, R"({"ok":true,"value":null})"},
      {"dialog|open", R"({"directory":true,"title":"Choose a notes folder"})",
       [](GtkWindow* d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL); }, R"({"ok":true,"value":null})"},
      {"dialog|save", R"({"defaultPath":")" + (dir / "view.json").string() + R"(","filters":[{"name":"JSON","extensions":["json"]}]})",
       [](GtkWindow* d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT); },
       R"({"ok":true,"value":")" + (dir / "view.json").string() + R"("})"},
      {"dialog|message", R"({"message":"x","kind":"loud"})", {},
       R"({"ok":false,"error":"invalid args for command dialog|message: field `kind`: expected \"info\", \"warning\" or \"error\""})"},
      {"dialog|confirm", R"({})", {}, ""},  // rejected for the missing message (text checked below)
      {"window|set_title", R"({"title":"x"})", {}, R"({"ok":false,"error":"window|set_title is not allowed"})"},
  };

  vs::app::AppContext ctx;
  ctx.info = {"Dialog Test", "0.1.0", "com.vornsorvel.dialogtest"};
  ctx.names = {"vornsorvel-app", "vornIpc", "__VORN_SORVEL__", "vorn-sorvel"};
  ctx.windows.push_back(vs::app::WindowConfig{.label = "main", .title = "Dialog Test"});
  // Leaves out window|set_title, so the last step is refused by permission and not by a failing
  // window call.
  ctx.permissions = vs::app::PermissionSet({"dialog|confirm", "dialog|ask", "dialog|message", "dialog|open",
                                            "dialog|save"},
                                           {});
  vs::app::AppBuilder builder;
  builder.facility(vs::app::Slot::dialogs, vs::app::make_dialogs_facility());
  auto app = builder.build(std::move(ctx));
  ASSERT_TRUE(app) << app.error().message;
  vs::app::App* a = app->get();

  std::vector<std::string> replies;
  std::size_t next = 0;
  // Starts one step and returns; its reply queues the next, and the call after the last step ends
  // the application. Steps thus never overlap, and replies keep the order of steps.
  std::function<void()> run_next = [&] {
    if (next == steps.size()) {
      a->request_exit(0);
      return;
    }
    const Step& step = steps[next++];
    vs::app::Invocation inv;
    inv.command = step.command;
    inv.args = vs::json::parse(step.args).value();
    inv.responder = vs::app::Responder(step.command, [&](std::string reply) {
      replies.push_back(std::move(reply));
      // The next step waits for an idle turn so that it does not start inside the reply's own
      // callback. Passing the address of run_next works because run() returns before the test's
      // locals go.
      g_idle_add(+[](gpointer fn) -> gboolean {
        (*static_cast<std::function<void()>*>(fn))();
        return G_SOURCE_REMOVE;
      }, &run_next);
    });
    a->builtins().dispatch(std::move(inv), "main", a->context().permissions);
    if (step.respond) {
      // The copy lives on the heap because the timer fires after run_next has returned; the timer
      // deletes it once the dialog has been answered.
      auto* respond = new std::function<void(GtkWindow*)>(step.respond);
      g_timeout_add(100, +[](gpointer data) -> gboolean {
        auto* fn = static_cast<std::function<void(GtkWindow*)>*>(data);
        GtkWindow* d = find_dialog();
        // No dialog on screen yet: look again in 100 ms.
        if (d == nullptr) return G_SOURCE_CONTINUE;
        (*fn)(d);
        delete fn;
        return G_SOURCE_REMOVE;
      }, respond);
    }
  };
  // A dialog that is never answered would keep run() going for good; after 30 seconds this records
  // the failure and asks to leave with code 1.
  guint watchdog = g_timeout_add_seconds(30, +[](gpointer app) -> gboolean {
    ADD_FAILURE() << "dialogs never answered";
    static_cast<vs::app::App*>(app)->request_exit(1);
    return G_SOURCE_REMOVE;
  }, a);
  int code = a->run([&](const vs::app::AppHandle&, const vs::app::RunEvent& e) {
    if (e.kind == vs::app::RunEventKind::ready) run_next();
  });
  g_source_remove(watchdog);
  EXPECT_EQ(code, 0);
  // Must hold before the loop, which reads replies by the index of each step.
  ASSERT_EQ(replies.size(), steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].expected.empty()) {
      EXPECT_NE(replies[i].find("invalid args for command dialog|confirm"), std::string::npos) << replies[i];
    } else {
      EXPECT_EQ(replies[i], steps[i].expected) << steps[i].command;
    }
  }
  fs::remove_all(dir);
}

}  // namespace
