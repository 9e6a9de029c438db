#pragma once
// EngineError: the closed set of ways an engine operation can fail.
//
// Callers branch on kind(); message() is for people and is exactly the kind's template with
// the payload filled in (no prefix, no full stop). Each boundary (invoke commands, the local
// API, the audit log) maps kinds to its own codes; the payload (project id, spawn message,
// I/O or JSON text) is available to them on its own.

#include <string>
#include <string_view>

#include "zorvik/result.hpp"

namespace zorvik {

class EngineError {
 public:
  enum class Kind { not_found, id_exists, already_running, not_running, starting, spawn_failed, io, config_parse };

  static EngineError not_found(std::string id) { return {Kind::not_found, std::move(id)}; }
  static EngineError id_exists(std::string id) { return {Kind::id_exists, std::move(id)}; }
  static EngineError already_running() { return {Kind::already_running, {}}; }
  static EngineError not_running() { return {Kind::not_running, {}}; }
  static EngineError starting() { return {Kind::starting, {}}; }
  static EngineError spawn_failed(std::string message) { return {Kind::spawn_failed, std::move(message)}; }
  static EngineError io(std::string os_text) { return {Kind::io, std::move(os_text)}; }
  static EngineError config_parse(std::string json_text) { return {Kind::config_parse, std::move(json_text)}; }

  Kind kind() const { return kind_; }
  // The project id (not_found, id_exists), the spawn message, or the I/O / JSON text.
  const std::string& payload() const { return payload_; }
  std::string message() const;

  friend bool operator==(const EngineError&, const EngineError&) = default;

 private:
  EngineError(Kind k, std::string p) : kind_(k), payload_(std::move(p)) {}
  Kind kind_;
  std::string payload_;
};

template <class T>
using EngineResult = Result<T, EngineError>;

}  // namespace zorvik
