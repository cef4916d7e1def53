#pragma once
// One owning pointer per GLib type the framework holds, so every early return and every
// member releases what it took (a hand-written unref is one forgotten path from a leak).
//
//   GObjectPtr<GtkWidget> w(gtk_label_new("x"));  // g_object_unref
//   GErrorPtr error;  call(..., error.out());     // g_error_free
//   GCharPtr text(g_strdup("x"));                  // g_free
#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace vs::app {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GStrvDeleter {
  void operator()(gchar** v) const { g_strfreev(v); }
};
using GStrvPtr = std::unique_ptr<gchar*, GStrvDeleter>;

struct GBytesUnref {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

// An error a GLib call may set through its GError** parameter.
class GErrorPtr {
 public:
  GErrorPtr() = default;
  explicit GErrorPtr(GError* e) : error_(e) {}
  ~GErrorPtr() { reset(); }
  GErrorPtr(GErrorPtr&& other) noexcept : error_(other.error_) { other.error_ = nullptr; }
  GErrorPtr& operator=(GErrorPtr&& other) noexcept {
    if (this != &other) {
      reset();
      error_ = other.error_;
      other.error_ = nullptr;
    }
    return *this;
  }
  GErrorPtr(const GErrorPtr&) = delete;
  GErrorPtr& operator=(const GErrorPtr&) = delete;

  // For the call's out parameter; frees an error already held.
  GError** out() {
    reset();
    return &error_;
  }
  GError* get() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }
  // The message, or `fallback` when the call set none.
  const char* message_or(const char* fallback) const {
    return error_ != nullptr && error_->message != nullptr ? error_->message : fallback;
  }

 private:
  void reset() {
    if (error_ != nullptr) g_error_free(error_);
    error_ = nullptr;
  }
  GError* error_ = nullptr;
};

}  // namespace vs::app
