/*
 * Shows GTK message and file dialogs for page calls and answers each call when its dialog closes.
 * A handler checks the arguments, builds the dialog and moves the invocation into a heap-allocated
 * Pending that belongs to the dialog's "response" signal. It then returns at once, with no nested
 * main loop. The response callback later answers the page and destroys the dialog, which releases
 * the Pending.
 */
#include "platform/app/facilities/dialogs.hpp"

#include <gtk/gtk.h>

#include <filesystem>

#include "platform/app/glib_ptr.hpp"

namespace vs::app {

namespace {

using json::Value;

// The call a dialog answers once the user is done with it.
struct Pending {
  // The invocation has to live here because the handler returns long before the user responds.
  Invocation inv;
  bool multiple = false;
  enum class Kind { message, question, open, save } kind = Kind::message;
};

void reject_args(const Invocation& inv, const Error& e) {
  inv.responder.reject_text("invalid args for command " + inv.command + ": " + e.message);
}

GtkWindow* parent_of(App& app, const std::string& caller) { return app.gtk_window(caller); }

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  // A question answers true only for the confirming button. Cancel, Escape and closing the dialog
  // all give false, while a plain message gives null however it is closed.
  if (pending->kind == Pending::Kind::question) {
    pending->inv.responder.resolve(response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_YES ||
                                   response == GTK_RESPONSE_OK);
  } else {
    pending->inv.responder.resolve(nullptr);
  }
  // This comes last because destroying the dialog drops the signal connection, and with it the
  // Pending.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// GLib calls this once when the signal closure goes away, so the Pending is also freed if the
// dialog is destroyed together with its parent and no response arrives.
void free_pending(gpointer data, GClosure*) { delete static_cast<Pending*>(data); }

// message, ask and confirm: one message dialog with one or two buttons.
BuiltinHandler message_handler(App& app, bool question, const char* default_ok, const char* default_cancel) {
  // The default labels are captured as bare pointers, so they must point to text that lives as
  // long as the handler, such as string literals.
  return [&app, question, default_ok, default_cancel](Invocation inv, const std::string& caller) {
    // The arguments are read before any widget exists, so a rejection here has nothing to clean
    // up.
    auto message = json::text(inv.args, "message");
    if (!message) return reject_args(inv, message.error());
    auto title = json::opt_text(inv.args, "title");
    if (!title) return reject_args(inv, title.error());
    auto kind = json::opt_text(inv.args, "kind");
    if (!kind) return reject_args(inv, kind.error());
    auto ok_label = json::opt_text(inv.args, "okLabel");
    if (!ok_label) return reject_args(inv, ok_label.error());
    auto cancel_label = json::opt_text(inv.args, "cancelLabel");
    if (!cancel_label) return reject_args(inv, cancel_label.error());

    GtkMessageType type = GTK_MESSAGE_INFO;
    // A missing kind counts as "info", and an unknown one is rejected further down rather than
    // replaced.
    std::string k = kind->value_or("info");
    if (k == "warning") type = GTK_MESSAGE_WARNING;
    else if (k == "error") type = GTK_MESSAGE_ERROR;
    else if (k != "info") {
      inv.responder.reject_text("invalid args for command " + inv.command +
                                ": field `kind`: expected \"info\", \"warning\" or \"error\"");
      return;
    }
    // ask and confirm show the question icon unless the page chose "warning" or "error". An
    // explicit "info" also turns into a question.
    if (question && type == GTK_MESSAGE_INFO) type = GTK_MESSAGE_QUESTION;

    GtkWindow* parent = parent_of(app, caller);
    // The message goes in as an argument of "%s", so percent signs in the page's text are not read
    // as format codes. The dialog starts without buttons because the labels can be set by the
    // page.
    GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                               GTK_BUTTONS_NONE, "%s", message->c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title->value_or(app.context().info.name).c_str());
    if (question) {
      // Cancel is added first, so it stands before the confirming button.
      gtk_dialog_add_button(GTK_DIALOG(dialog), cancel_label->value_or(default_cancel).c_str(), GTK_RESPONSE_CANCEL);
    }
    gtk_dialog_add_button(GTK_DIALOG(dialog), ok_label->value_or(default_ok).c_str(), GTK_RESPONSE_ACCEPT);
    // Pressing Enter gives the same response as clicking the confirming button.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);

    // inv is empty after this move, so its arguments and command must be read above.
    auto* pending = new Pending{std::move(inv), false, question ? Pending::Kind::question : Pending::Kind::message};
    // From here the signal connection owns pending, and free_pending is its only release.
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_message_response), pending, free_pending,
                          static_cast<GConnectFlags>(0));
    gtk_widget_show_all(dialog);
  };
}

// [{name, extensions: [text]}] as file filters; false with the rejection sent.
bool add_filters(GtkFileChooser* chooser, const Invocation& inv) {
  auto filters = json::opt_array(inv.args, "filters");
  if (!filters) {
    reject_args(inv, filters.error());
    return false;
  }
  // A null pointer means that the page gave no filters, which is valid and leaves the chooser
  // unrestricted.
  if (*filters == nullptr) return true;
  for (const Value& f : **filters) {
    if (!f.is_object()) {
      reject_args(inv, Error{"field `filters`: expected a list of {name, extensions}", 0});
      return false;
    }
    auto name = json::text(f, "name");
    // A bad name hands its error on to exts, so the check below covers both fields. The GTK filter
    // is created only after it, so a rejected entry leaves no filter behind.
    auto exts = name ? json::opt_text_list(f, "extensions") : vs::Result<std::optional<std::vector<std::string>>>(
                                                                   std::unexpected(name.error()));
    if (!exts) {
      reject_args(inv, exts.error());
      return false;
    }
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name->c_str());
    for (const auto& ext : exts->value_or(std::vector<std::string>{})) {
      // Extensions come without a dot: "png" becomes "*.png", while "*" is kept as it is and
      // matches all files.
      std::string pattern = ext == "*" ? "*" : "*." + ext;
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  return true;
}

void on_file_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // Cancelling and closing the dialog are not errors; the page gets null.
  if (response != GTK_RESPONSE_ACCEPT) {
    pending->inv.responder.resolve(nullptr);
  } else if (pending->multiple) {
    // With multiple selection the answer is an array even for one file, and a single selection
    // answers with plain text.
    Value list = Value::array();
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* it = files; it != nullptr; it = it->next) {
      // The caller owns both the names and the list. GCharPtr frees each name, and g_slist_free
      // then frees the nodes.
      GCharPtr name(static_cast<gchar*>(it->data));
      list.push_back(std::string(name.get()));
    }
    g_slist_free(files);
    pending->inv.responder.resolve(list);
  } else {
    // GTK returns null if the choice has no local file name, which is answered like a cancelled
    // dialog.
    GCharPtr file(gtk_file_chooser_get_filename(chooser));
    if (file != nullptr) {
      pending->inv.responder.resolve(std::string(file.get()));
    } else {
      pending->inv.responder.resolve(nullptr);
    }
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

BuiltinHandler file_handler(App& app, bool save) {
  return [&app, save](Invocation inv, const std::string& caller) {
    auto title = json::opt_text(inv.args, "title");
    if (!title) return reject_args(inv, title.error());
    auto directory = json::opt_boolean(inv.args, "directory");
    if (!directory) return reject_args(inv, directory.error());
    auto multiple = json::opt_boolean(inv.args, "multiple");
    if (!multiple) return reject_args(inv, multiple.error());
    auto default_path = json::opt_text(inv.args, "defaultPath");
    if (!default_path) return reject_args(inv, default_path.error());

    // A save dialog ignores both "directory" and "multiple"; it yields one file name.
    bool folder = !save && directory->value_or(false);
    GtkFileChooserAction action = save     ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                           : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string fallback_title = save ? "Save File" : folder ? "Choose Folder" : "Open File";
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title->value_or(fallback_title).c_str(), parent_of(app, caller),
                                                    action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                    save ? "_Save" : folder ? "_Select" : "_Open",
                                                    GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // The answers are file system paths, so the chooser is limited to local files.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    bool many = !save && multiple->value_or(false);
    gtk_file_chooser_set_select_multiple(chooser, many ? TRUE : FALSE);
    // GTK itself asks before an existing file is chosen, so the page gets the path only after the
    // user agreed.
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // add_filters has already sent the rejection. The dialog is destroyed by hand because no
    // response handler is connected yet.
    if (!add_filters(chooser, inv)) {
      gtk_widget_destroy(dialog);
      return;
    }
    if (*default_path && !(*default_path)->empty()) {
      std::filesystem::path p(**default_path);
      std::error_code ec;
      // With the error code, a path that cannot be examined counts as not being a directory
      // instead of throwing.
      if (std::filesystem::is_directory(p, ec)) {
        gtk_file_chooser_set_current_folder(chooser, p.c_str());
      } else if (save) {
        // For /home/me/report.pdf the dialog opens in /home/me with report.pdf as the proposed
        // name. A bare report.pdf has no parent and only sets the name.
        if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
        gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
      } else {
        // When opening, the file itself is preselected, and the chooser moves to its folder.
        gtk_file_chooser_set_filename(chooser, p.c_str());
      }
    }
    auto* pending = new Pending{std::move(inv), many, save ? Pending::Kind::save : Pending::Kind::open};
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_file_response), pending, free_pending,
                          static_cast<GConnectFlags>(0));
    gtk_widget_show_all(dialog);
  };
}

class DialogsFacility final : public Facility {
 public:
  std::string_view name() const override { return "dialogs"; }
  Status install(App& app) override {
    Builtins& b = app.builtins();
    // The empty cancel label is not displayed, since a plain message gets no cancel button.
    b.add("dialog|message", message_handler(app, false, "Ok", ""));
    b.add("dialog|ask", message_handler(app, true, "Yes", "No"));
    b.add("dialog|confirm", message_handler(app, true, "Ok", "Cancel"));
    b.add("dialog|open", file_handler(app, false));
    b.add("dialog|save", file_handler(app, true));
    return {};
  }
};

}  // namespace

std::unique_ptr<Facility> make_dialogs_facility() { return std::make_unique<DialogsFacility>(); }

}  // namespace vs::app
