/*
 * Checks the project logs and live-detail routes through the API server fixture. fill pushes
 * numbered lines into a service's log ring via the engine, and seqs issues a GET and collects each
 * answered line's seq, so the cases compare counts and order. Query parsing is tested over HTTP
 * and directly through parse_logs_query. The live route is fed a probe result written into the
 * engine's histories under their mutex.
 */
#include "zorvik/api/routes.hpp"

#include "api_server_fixture.hpp"

namespace zorvik::testing {
namespace {

class LogRoutes : public ApiServer {
 protected:
  // Line i gets seq i, a timestamp one past the base per line, the out stream when i is odd and
  // err when even, and text "line i"; a second fill starts seqs at 1 again.
  void fill(const std::string& id, int count) {
    auto handle = engine_->service(id);
    ASSERT_TRUE(handle.ok());
    for (int i = 1; i <= count; ++i)
      (*handle)->logs.push(LogLine{1700000000000u + i, static_cast<uint64_t>(i), i % 2 ? LogStream::out : LogStream::err,
                                   "line " + std::to_string(i)});
  }
  // The seqs of the lines a logs request answers with.
  std::vector<uint64_t> seqs(const std::string& target) {
    auto reply = call("GET", target);
    EXPECT_EQ(reply.status, 200u) << target << ": " << reply.body;
    std::vector<uint64_t> out;
    // A failed status has already been reported by the EXPECT above, and its body need not be
    // JSON, so an empty list comes back instead of parsing it.
    if (reply.status != 200) return out;
    auto doc = nlohmann::json::parse(reply.body);
    for (auto& line : doc["data"]) out.push_back(line["seq"].get<uint64_t>());
    return out;
  }
};

std::vector<uint64_t> range(uint64_t first, uint64_t last) {
  std::vector<uint64_t> out;
  for (auto i = first; i <= last; ++i) out.push_back(i);
  return out;
}

TEST_F(LogRoutes, AnswersTheNewestLinesOldestFirst) {
  add("web");
  fill("web", 2);
  EXPECT_EQ(call("GET", "/api/projects/web/logs").body,
            R"({"data":[{"seq":1,"stream":"out","text":"line 1","ts_ms":1700000000001},)"
            R"({"seq":2,"stream":"err","text":"line 2","ts_ms":1700000000002}],"ok":true})");
  fill("web", 2498);  // 2500 lines in the ring (seq 1, 2, then 1..2498 again)
  struct Case {
    const char* query;
    size_t count;
  };
  // Without n the answer is 200 lines, and n is capped at 2000. An encoded plus before the digits
  // is accepted. limit and other keys are ignored even with a non-numeric value, a percent-encoded
  // key counts as n, and empty pairs between ampersands are skipped.
  for (auto c : std::vector<Case>{{"", 200}, {"?n=0", 0}, {"?n=5", 5}, {"?n=%2B7", 7}, {"?n=5000", 2000},
                                  {"?limit=5", 200}, {"?n=5&limit=x", 5}, {"?%6E=3", 3}, {"?&&n=4&", 4}}) {
    auto got = seqs(std::string("/api/projects/web/logs") + c.query);
    EXPECT_EQ(got.size(), c.count) << c.query;
    // Whatever the count, the last line answered is the newest, seq 2498 from the second fill.
    if (!got.empty()) {
      EXPECT_EQ(got.back(), 2498u) << c.query;
    }
  }
}

TEST_F(LogRoutes, FewerLinesThanAskedGivesAllOfThem) {
  add("web");
  fill("web", 30);
  EXPECT_EQ(seqs("/api/projects/web/logs?n=100"), range(1, 30));
}

TEST_F(LogRoutes, BadQueriesGetThePlainTextRejection) {
  struct Case {
    const char* query;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"n=+7", "invalid digit found in string"},
      {"n=-7", "invalid digit found in string"},
      {"n=7a", "invalid digit found in string"},
      {"n=%2B", "invalid digit found in string"},
      {"n=", "cannot parse integer from empty string"},
      {"n", "cannot parse integer from empty string"},
      {"n=4294967296", "number too large to fit in target type"},
      {"n=3&n=3", "duplicate field `n`"},
  };
  // A bad query is judged before the id: an unknown project still gets the 400.
  for (auto target : {"/api/projects/ghost/logs?", "/api/projects/web/logs?"}) {
    for (auto& c : cases) {
      auto reply = call("GET", std::string(target) + c.query);
      EXPECT_EQ(reply.status, 400u) << c.query;
      EXPECT_EQ(reply.content_type, "text/plain; charset=utf-8") << c.query;
      EXPECT_EQ(reply.body, std::string("Failed to deserialize query string: ") + c.reason) << c.query;
    }
  }
  // The largest 32-bit value still parses; one more, in the cases above, is too large.
  EXPECT_EQ(api::parse_logs_query("n=4294967295").value(), std::optional<uint32_t>(4294967295u));
}

TEST_F(LogRoutes, UnknownProjectIsNotFound) {
  add("a");
  // Ids are case-sensitive: a exists, A does not.
  auto reply = call("GET", "/api/projects/A/logs");
  EXPECT_EQ(reply.status, 404u);
  EXPECT_EQ(reply.body, R"({"ok":false,"error":{"code":"not_found","message":"project not found: A"}})");
}

TEST_F(LogRoutes, LiveDetailOfAStoppedProjectInByteOrder) {
  add("web");
  {
    // The probe history is shared with the engine, so it is written under its mutex. The expected
    // body shows ts_ms 5, ok false, status 404, latency 3 and a null error, with keys in byte
    // order and the unknown x parameter ignored.
    auto& h = engine_->histories();
    std::lock_guard lock(h.probes_mutex);
    h.probes["web"].push_back(ProbeResult{5, false, 404, 3, std::nullopt});
  }
  EXPECT_EQ(call("GET", "/api/projects/web/live?x=1").body,
            R"({"data":{"events":[],"metrics":[],"probes":[{"error":null,"latency_ms":3,"ok":false,"status":404,)"
            R"("ts_ms":5}],"processes":[]},"ok":true})");
  EXPECT_EQ(call("GET", "/api/projects/ghost/live").status, 404u);
}

}  // namespace
}  // namespace zorvik::testing
