/*
 * Turns an EngineError into user-facing text by its kind; kinds that carry a detail append
 * payload_, and the others ignore it.
 */
#include "zorvik/engine_error.hpp"

namespace zorvik {

std::string EngineError::message() const {
  switch (kind_) {
    case Kind::not_found: return "project not found: " + payload_;
    case Kind::id_exists: return "project id already exists: " + payload_;
    case Kind::already_running: return "service is already running";
    case Kind::not_running: return "service is not running";
    case Kind::starting: return "service is starting, please wait";
    case Kind::spawn_failed: return "failed to start: " + payload_;
    case Kind::io: return "IO error: " + payload_;
    case Kind::config_parse: return "config parse error: " + payload_;
  }
  // Reached only when kind_ holds a value outside the listed kinds; it yields empty text.
  return {};
}

}  // namespace zorvik
