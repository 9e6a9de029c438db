/*
 * Declares the functions supervision calls from the output and audit code: recording one output
 * line of a service, pumping a pipe into the log, classifying a failure from logged lines, and
 * truncate_detail, whose result adopt.cpp passes as an audit detail.
 */
#pragma once
// TEMPORARY: what supervision uses from output/audit and shell/network; replaced at merge.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "zorvik/service_handle.hpp"

namespace zorvik {
void write_log_line(ServiceHandle& h, Broadcast<LogEvent>& logs, LogStream stream, std::string text);
boost::asio::awaitable<void> pump_output(std::shared_ptr<ServiceHandle> h, boost::asio::posix::stream_descriptor pipe,
                                         LogStream stream, uint32_t pid);
std::optional<FailReason> classify_failure(const std::vector<LogLine>& lines);
std::string truncate_detail(const std::string& text);
}  // namespace zorvik
