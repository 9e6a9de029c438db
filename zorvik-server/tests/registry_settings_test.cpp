/*
 * Tests how registry settings are read from the ZORVIK_ variables and how the registry client
 * built from them behaves. The areas covered are defaults, URL joining, reuse of the client across
 * proxy changes, the body cap and time-out, single-document JSON bodies, and which URLs may carry
 * credentials. Each test starts with a RegistryEnv, so the variables begin unset and are restored
 * afterwards. Network tests run lookups on a small Runtime against a RegistryStub on loopback.
 */
#include "zorvik/registry/registry_settings.hpp"

#include <gtest/gtest.h>

#include "registry_env.hpp"
#include "zorvik/network_config.hpp"
#include "zorvik/registry/latest_lookup.hpp"

namespace zorvik {
namespace {

using testing::RegistryEnv;
using testing::RegistryStub;
using testing::StubReply;
using testing::StubRequest;

TEST(RegistrySettings, DefaultsAndVariablesUsedUnchanged) {
  RegistryEnv env;
  // With every variable unset, each field takes its public default, there is no token, and the
  // signature stays empty while no client has been made.
  auto d = registry_settings();
  EXPECT_EQ(d->npm_registry, "https://registry.npmjs.org");
  EXPECT_EQ(d->cargo_registry_api, "https://crates.io/api/v1/crates");
  EXPECT_EQ(d->brew_api, "https://formulae.brew.sh/api/formula");
  EXPECT_EQ(d->brew_cask_api, "https://formulae.brew.sh/api/cask");
  EXPECT_EQ(d->github_api, "https://api.github.com");
  EXPECT_FALSE(d->github_token);
  EXPECT_EQ(d->client_signature(), "");

  ::setenv("ZORVIK_NPM_REGISTRY", " http://npm.local/ ", 1);
  ::setenv("ZORVIK_CRATES_API", "", 1);
  ::setenv("ZORVIK_BREW_API", "\xff\xfe", 1);
  ::setenv("ZORVIK_GITHUB_TOKEN", "tok", 1);
  // Set values are used verbatim: spaces and a trailing slash survive, and an empty string stays
  // empty instead of falling back to the default.
  auto s = registry_settings();
  EXPECT_EQ(s->npm_registry, " http://npm.local/ ");
  EXPECT_EQ(s->cargo_registry_api, "");
  EXPECT_EQ(s->brew_api, "https://formulae.brew.sh/api/formula") << "not UTF-8 counts as missing";
  EXPECT_EQ(s->github_token, "tok");
}

TEST(RegistrySettings, UrlsAreJoinedAsText) {
  RegistryEnv env;
  RegistryStub stub([](const StubRequest&) { return StubReply{200, R"({"version":"1.0.0"})"}; });
  ::setenv("ZORVIK_NPM_REGISTRY", (stub.url() + "/").c_str(), 1);
  ::setenv("ZORVIK_CRATES_API", "", 1);
  Runtime rt(2, 2);
  auto s = registry_settings();
  // The npm base ends in a slash and the package path is appended with its own slash, so the stub
  // sees the target //pkg.
  auto npm = testing::run_on(rt, lookup_latest_version(s, VersionSource::of(VersionSource::Kind::npm_registry), {"pkg"}));
  EXPECT_EQ(npm["pkg"]->latest, "1.0.0");
  EXPECT_EQ(stub.targets(), std::vector<std::string>{"//pkg"});
  auto crates = testing::run_on(rt, lookup_latest_version(s, VersionSource::of(VersionSource::Kind::crates_io), {"rg"}));
  // A failed lookup leaves no entry in the result map rather than an error value.
  EXPECT_TRUE(crates.empty()) << "an empty base fails every lookup of that registry";
}

TEST(RegistrySettings, ClientFollowsTheEffectiveProxy) {
  RegistryEnv env;
  // The stub plays the proxy: a registry on a name that only the proxy can reach.
  RegistryStub proxy([](const StubRequest& r) {
    // Only the absolute-form target a proxy receives is answered 200; any other target gets 502.
    return r.target == "http://registry.invalid/npm/pkg" ? StubReply{200, R"({"version":"2.0.0"})"} : StubReply{502, "{}"};
  });
  ::setenv("ZORVIK_NPM_REGISTRY", "http://registry.invalid/npm", 1);
  Runtime rt(2, 2);
  auto s = registry_settings();
  // The client is made before any proxy is configured, and its signature then records a direct
  // connection.
  auto first = testing::run_on(rt, current_client(*s));
  EXPECT_EQ(s->client_signature(), "direct||||");
  // Asking again with unchanged network settings hands back the same client.
  EXPECT_EQ(testing::run_on(rt, current_client(*s)), first) << "same proxy, same client";
  // A direct connection cannot reach registry.invalid, so the lookup yields no entry.
  EXPECT_TRUE(testing::run_on(rt, lookup_latest_version(s, VersionSource::of(VersionSource::Kind::npm_registry), {"pkg"})).empty());

  // Changing the process network config to a custom proxy at the stub changes the effective proxy
  // without rebuilding the settings object.
  set_network_config(NetworkConfig{ProxyMode::custom(proxy.url()), {}, false});
  auto answer = testing::run_on(rt, lookup_latest_version(s, VersionSource::of(VersionSource::Kind::npm_registry), {"pkg"}));
  ASSERT_TRUE(answer.count("pkg"));
  EXPECT_EQ(answer["pkg"]->latest, "2.0.0");
  // The signature now begins with custom| followed by the proxy URL, and current_client returns a
  // different client from the first one.
  EXPECT_EQ(s->client_signature().rfind("custom|" + proxy.url(), 0), 0u) << s->client_signature();
  EXPECT_NE(testing::run_on(rt, current_client(*s)), first);
}

TEST(RegistrySettings, BodyCapAndTimeOut) {
  RegistryEnv env;
  RegistryStub stub([](const StubRequest& r) {
    // The declared Content-Length is one byte over kRegistryBodyCap, so the cap can be applied
    // before reading.
    if (r.target == "/declared-over") return StubReply{200, std::string(kRegistryBodyCap + 1, 'a')};
    // Chunked bodies declare no length, so the cap is applied while reading: exactly the cap
    // passes and one byte more fails.
    if (r.target == "/chunked-exact") return StubReply{200, std::string(kRegistryBodyCap, 'b'), "", true};
    if (r.target == "/chunked-over") return StubReply{200, std::string(kRegistryBodyCap + 1, 'c'), "", true};
    // Any other path, such as /hang, gets a reply that never arrives.
    StubReply hang;
    hang.hang = true;
    return hang;
  });
  Runtime rt(2, 2);
  auto s = registry_settings();
  auto get = [&](const std::string& path) {
    auto client = testing::run_on(rt, current_client(*s));
    return testing::run_on(rt, registry_get(*s, client, RegistryRequest{stub.url(path), {}}));
  };
  auto declared = get("/declared-over");
  ASSERT_TRUE(declared.ok());
  // registry_get still succeeds but marks the body as cut; read_body_capped is what refuses it.
  EXPECT_TRUE(declared->body_cut);
  EXPECT_TRUE(declared->body.empty()) << "a declared length over the cap is not read";
  EXPECT_EQ(read_body_capped(*declared).error(), BodyFailure::too_large);
  auto exact = get("/chunked-exact");
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(read_body_capped(*exact)->size(), kRegistryBodyCap);
  auto over = get("/chunked-over");
  ASSERT_TRUE(over.ok());
  EXPECT_EQ(read_body_capped(*over).error(), BodyFailure::too_large);
  // A registry that never answers fails after the 5 s time-out.
  auto hung = get("/hang");
  ASSERT_FALSE(hung.ok());
  // The time-out shows up as an error with code http rather than a hang.
  EXPECT_EQ(hung.error().code, "http");
}

TEST(RegistrySettings, JsonBodyIsOneDocument) {
  // Trailing whitespace, including tabs and CRLF, is allowed; trailing text, a second value or an
  // empty body is not.
  EXPECT_TRUE(parse_json_body("{\"a\":1}\n").ok());
  EXPECT_TRUE(parse_json_body(" [1] \t\r\n").ok());
  EXPECT_FALSE(parse_json_body("{\"a\":1}x").ok());
  EXPECT_FALSE(parse_json_body("").ok());
  EXPECT_FALSE(parse_json_body("{} {}").ok());
}

TEST(RegistrySettings, CredentialsOnlyOverHttpsOrLoopback) {
  for (const char* yes : {"https://api.github.com", "HTTPS://x", "http://127.0.0.1:9/gh", "http://localhost/x",
                          "http://[::1]:80/"})
    EXPECT_TRUE(may_carry_credentials(yes)) << yes;
  for (const char* no : {"http://api.github.com", "http://127.0.0.1.evil.com/", "http://localhost@evil.com/",
                         "ftp://127.0.0.1", "", "http://[::1]x/"})
    EXPECT_FALSE(may_carry_credentials(no)) << no;
}

}  // namespace
}  // namespace zorvik
