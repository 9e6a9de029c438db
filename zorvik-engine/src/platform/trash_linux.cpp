/*
 * Hands a path to GIO's trash operation and turns a failure into a trash_failed error.
 */
#include "platform/trash.hpp"

#include <gio/gio.h>

namespace zorvik::platform {

Result<void> move_to_trash(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  const bool ok = g_file_trash(file, nullptr, &error);
  // The GFile is released before the result is checked, on both paths.
  g_object_unref(file);
  if (ok) return {};
  std::string message = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return Error{"trash_failed", message, std::nullopt};
}

}  // namespace zorvik::platform
