/*
 * Tests how the engine picks a proxy and passes it on to child processes. resolve_proxy turns a
 * ProxyMode into an EffectiveProxy tagged with its source. Direct mode gives nothing and custom
 * mode uses its single URL. Automatic mode tries the program's own variables first, then the login
 * shell's, then the GNOME settings. NetEnv supplies what the login shell prints and what gsettings
 * lists, and counts the shell runs. set_network_config stores the bypass list and the flag that
 * decides whether children get the variables, and run_on drives each coroutine on a Runtime. The
 * pure helpers, from variable-text and gsettings parsing to bypass lists, masking, scheme checks
 * and client setup, are checked with fixed inputs.
 */
#include "zorvik/proxy.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "net_env.hpp"
#include "platform/system_proxy.hpp"
#include "zorvik/process.hpp"

namespace zorvik {
namespace {
using namespace std::chrono_literals;
using testing::gnome_manual;
using testing::NetEnv;
using testing::run_on;
using S = std::optional<std::string>;

// Renders every field, quoting set values and writing "-" for unset ones, so a failed comparison
// prints readable text and an unset value is told apart from an empty one.
std::string show(const EffectiveProxy& p) {
  auto o = [](const S& s) { return s ? "\"" + *s + "\"" : std::string("-"); };
  return std::string("{http ") + o(p.http) + ", https " + o(p.https) + ", all " + o(p.all) + ", no_proxy " +
         o(p.no_proxy) + ", " + proxy_source_name(p.source) + "}";
}

TEST(ResolveProxy, EveryModeGivesItsProxyAndSource) {
  const EffectiveProxy none{};
  struct Case {
    const char* name;
    std::function<void(NetEnv&)> setup;
    ProxyMode mode;
    std::vector<std::string> bypass;
    EffectiveProxy expected;
    size_t shell_runs;  // how often auto mode asked the login shell
  } cases[] = {
      {"direct ignores every source",
       [](NetEnv& e) {
         ::setenv("https_proxy", "http://own:1", 1);
         // Both a variable and a system proxy are present, and direct mode still returns nothing
         // without asking the shell.
         e.gsettings(gnome_manual("10.0.0.1", 8080));
       },
       ProxyMode::direct(), {"corp"}, none, 0},
      {"auto from the program's variables, lower-case first",
       [](NetEnv& e) {
         ::setenv("https_proxy", " http://own:1 ", 1);
         ::setenv("HTTPS_PROXY", "http://upper:2", 1);
         ::setenv("NO_PROXY", "corp", 1);
         // The system proxy is also set but never used, because the variables already gave a proxy
         // and the shell is not asked either. Lower-case https_proxy wins over HTTPS_PROXY and is
         // trimmed. The bypass entries "extra" and "corp" are appended to NO_PROXY "corp" without
         // the duplicate, which gives "corp,extra".
         e.gsettings(gnome_manual("10.0.0.1", 8080));
       },
       ProxyMode::automatic(), {"extra", "corp"},
       {S{}, S{"http://own:1"}, S{}, S{"corp,extra"}, ProxySource::shell_env}, 0},
      {"auto from the login shell's variables",
       [](NetEnv& e) {
         // http_proxy has no scheme and is refused, and the upper-case HTTP_PROXY is not used in
         // its place, so http stays unset while https and all are taken.
         e.shell(
             "printf 'http_proxy=127.0.0.1:8\\nHTTP_PROXY=http://upper:9\\nhttps_proxy=http://sh:3128\\n"
             "all_proxy=socks5://s:1080\\nno_proxy=a\\n'\n");
         // One shell run finds a proxy, so the system settings are not used.
         e.gsettings(gnome_manual("10.0.0.1", 8080));
       },
       ProxyMode::automatic(), {},
       {S{}, S{"http://sh:3128"}, S{"socks5://s:1080"}, S{"a"}, ProxySource::shell_env}, 1},
      {"auto from the system settings",
       [](NetEnv& e) {
         ::setenv("NO_PROXY", "only-bypass", 1);  // no proxy in the variables: not a find
         // NO_PROXY alone does not count as a proxy, so the shell is asked, finds nothing, and the
         // system settings decide. The bypass list " b ", "b", "" is trimmed, deduplicated and
         // cleared of empties to "b", and the variable's own NO_PROXY is not carried over.
         e.gsettings(gnome_manual("127.0.0.1", 7890, "127.0.0.1", 1080));
       },
       ProxyMode::automatic(), {" b ", "b", ""},
       {S{"http://127.0.0.1:7890"}, S{"http://127.0.0.1:7890"}, S{"socks5://127.0.0.1:1080"}, S{"b"},
        ProxySource::system_proxy},
       1},
      {"auto finding nothing is direct", [](NetEnv&) {}, ProxyMode::automatic(), {"b"}, none, 1},
      {"auto with the system proxy switched off",
       [](NetEnv& e) { e.gsettings("org.gnome.system.proxy mode 'none'\norg.gnome.system.proxy.http host 'h'\n"
                                   "org.gnome.system.proxy.http port 1\n"); },
       ProxyMode::automatic(), {}, none, 1},
      {"custom http, trimmed", [](NetEnv&) {}, ProxyMode::custom("  http://u:p@h:3128 "), {"x.local"},
       {S{"http://u:p@h:3128"}, S{"http://u:p@h:3128"}, S{}, S{"x.local"}, ProxySource::custom}, 0},
      {"custom socks5", [](NetEnv&) {}, ProxyMode::custom("socks5://h:1080"), {},
       {S{}, S{}, S{"socks5://h:1080"}, S{}, ProxySource::custom}, 0},
      {"custom ftp is direct", [](NetEnv&) {}, ProxyMode::custom("ftp://h:21"), {"x"}, none, 0},
      {"custom socks4a is direct", [](NetEnv&) {}, ProxyMode::custom("socks4a://h:1"), {}, none, 0},
  };
  // The cases also cover custom URLs. Custom URLs are trimmed; an http one fills both http and
  // https, a socks5 one fills only all, and a scheme the checker refuses (ftp, socks4a) gives the
  // direct result.
  for (const auto& c : cases) {
    NetEnv env;
    c.setup(env);
    // The mode under test is passed to resolve_proxy directly; only the bypass list is taken from
    // the stored config, so the stored mode is left as direct.
    set_network_config(NetworkConfig{ProxyMode::direct(), c.bypass, false});
    Runtime rt(2);
    EffectiveProxy got = run_on(rt, resolve_proxy(c.mode));
    EXPECT_EQ(show(got), show(c.expected)) << c.name;
    // Counts whether automatic mode had to fall back to the login shell, and how often.
    EXPECT_EQ(env.shell_runs(), c.shell_runs) << c.name;
  }
}

// The report holds the effective proxy together with the address from each source, so both show
// even though the shell's wins.
TEST(AutoProxyReport, ShowsBothSourcesAndIsCached) {
  NetEnv env;
  env.shell("printf 'https_proxy=http://user:secret@sh:3128\\n'\n");
  env.gsettings(gnome_manual("10.0.0.1", 8080, "10.0.0.2", 1080));
  Runtime rt(2);
  AutoProxyReport report = run_on(rt, auto_proxy_report());
  EXPECT_EQ(report.effective.source, ProxySource::shell_env);
  // Credentials in the shell's URL are removed from the reported address.
  EXPECT_EQ(report.shell_address, S{"http://sh:3128"});
  // With a socks entry in the listing, the reported system address is the socks one, following
  // proxy_address's preference for all over https and http.
  EXPECT_EQ(report.system_address, S{"socks5://10.0.0.2:1080"});
  // A second read within 30 seconds probes nothing.
  env.shell("printf 'https_proxy=http://other:1\\n'\n");
  EXPECT_EQ(run_on(rt, auto_proxy_report()).shell_address, S{"http://sh:3128"});
  EXPECT_EQ(env.shell_runs(), 1u);
}

// A proxy in the program's own variables skips the login shell, but the system settings are still
// read so the report can show them too.
TEST(AutoProxyReport, OwnVariablesSpareTheLoginShellButNotTheSystemQuery) {
  NetEnv env;
  ::setenv("HTTPS_PROXY", "http://own:1", 1);
  env.gsettings(gnome_manual("10.0.0.1", 8080));
  Runtime rt(2);
  AutoProxyReport report = run_on(rt, auto_proxy_report());
  EXPECT_EQ(report.shell_address, S{"http://own:1"});
  EXPECT_EQ(report.system_address, S{"http://10.0.0.1:8080"});
  EXPECT_EQ(env.shell_runs(), 0u);
}

TEST(ProxyEnv, ChildrenGetTheVariablesOnlyWhenTheSettingsSaySo) {
  NetEnv env;
  Runtime rt(2);
  // Resolves the variables for services, runs /bin/sh with them, and returns what it printed or
  // the error detail.
  auto child_sees = [&] {
    auto vars = run_on(rt, service_proxy_env());
    auto r = run_on(rt, run_process(ProcessSpec{"/bin/sh",
                                                {"-c", "echo \"$http_proxy|$HTTPS_PROXY|$all_proxy|$NO_PROXY\""},
                                                std::nullopt, vars},
                                    60s));
    return r.ok() ? r->out : r.error().detail;
  };
  // With the third NetworkConfig value false, children get no proxy variables even though a custom
  // proxy is set.
  set_network_config(NetworkConfig{ProxyMode::custom("http://p:1"), {"corp"}, false});
  EXPECT_EQ(child_sees(), "|||\n");
  set_network_config(NetworkConfig{ProxyMode::custom("http://p:1"), {"corp"}, true});
  // Both http forms get the http URL, all_proxy stays empty, and NO_PROXY is the bypass "corp"
  // followed by the local addresses.
  EXPECT_EQ(child_sees(), "http://p:1|http://p:1||corp,localhost,127.0.0.1,::1\n");
  // Direct mode gives children nothing even with the flag on.
  set_network_config(NetworkConfig{ProxyMode::direct(), {"corp"}, true});
  EXPECT_EQ(child_sees(), "|||\n");
}

// proxy_env returns the pairs even though the flag is false here. A socks URL fills only the
// all_proxy pair, lower case first, and no_proxy still lists the local addresses when the bypass
// list is empty.
TEST(ProxyEnv, SocksProxyGivesAllProxyAndBypass) {
  NetEnv env;
  set_network_config(NetworkConfig{ProxyMode::custom("socks5://h:1080"), {}, false});
  Runtime rt(2);
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(run_on(rt, proxy_env()), (Pairs{{"all_proxy", "socks5://h:1080"},
                                            {"ALL_PROXY", "socks5://h:1080"},
                                            {"no_proxy", "localhost,127.0.0.1,::1"},
                                            {"NO_PROXY", "localhost,127.0.0.1,::1"}}));
}

// Rows check three rules. An empty or blank lower-case value falls through to the upper-case one
// with its "\r" removed, while a lower-case value without a scheme blocks it. Names that merely
// contain a variable name are ignored.
TEST(ProxyFromEnvText, ReadsTheProxyVariables) {
  struct Case {
    std::string env;
    std::optional<EffectiveProxy> expected;
  } cases[] = {
      {"NO_PROXY=a\nno_proxy=b\n", std::nullopt},
      {"http_proxy=\nhttp_proxy=  \nHTTP_PROXY=http://up:1\r\n",
       EffectiveProxy{S{"http://up:1"}, S{}, S{}, S{}, ProxySource::shell_env}},
      {"http_proxy=host:1\nHTTP_PROXY=http://up:1\n", std::nullopt},
      {"ALL_PROXY=socks5h://s:1\nxhttp_proxy=http://no:1\nno_proxy=x\n",
       EffectiveProxy{S{}, S{}, S{"socks5h://s:1"}, S{"x"}, ProxySource::shell_env}},
  };
  for (const auto& c : cases) {
    auto got = proxy_from_env_text(c.env);
    EXPECT_EQ(got.has_value(), c.expected.has_value()) << c.env;
    // Presence is compared first; the contents only when both sides have a result.
    if (got && c.expected) {
      EXPECT_EQ(show(*got), show(*c.expected)) << c.env;
    }
  }
}

TEST(SystemProxy, ReadsGnomeManualSettings) {
  std::string auto_mode = gnome_manual("h", 1);
  // Builds a listing in 'auto' mode by swapping the quoted mode word; 8 is the length of
  // "'manual'".
  auto_mode.replace(auto_mode.find("'manual'"), 8, "'auto'");
  struct Case {
    std::string listing;
    EffectiveProxy expected;
  } cases[] = {
      {gnome_manual("127.0.0.1", 7890),
       {S{"http://127.0.0.1:7890"}, S{"http://127.0.0.1:7890"}, S{}, S{}, ProxySource::system_proxy}},
      {"org.gnome.system.proxy mode 'manual'\n"
       "org.gnome.system.proxy.http host 'h'\norg.gnome.system.proxy.http port 70000\n"
       "org.gnome.system.proxy.https host \"it's\"\norg.gnome.system.proxy.https port 443\n"
       "org.gnome.system.proxy.socks host 's'\norg.gnome.system.proxy.socks port x\n",
       {S{}, S{"http://it's:443"}, S{}, S{}, ProxySource::system_proxy}},
      {auto_mode, {}},
      {"", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(show(platform::parse_gnome_proxy(c.listing)), show(c.expected)) << c.listing;
}

TEST(SystemProxy, NoGsettingsMeansNoSystemProxy) {
  NetEnv env;
  Runtime rt(2);
  // Without gsettings the result is an empty proxy, not an error.
  EXPECT_EQ(run_on(rt, read_system_proxy()), EffectiveProxy{});
  env.gsettings(gnome_manual("h", 1));
  EXPECT_EQ(run_on(rt, read_system_proxy()).http, S{"http://h:1"});
}

TEST(ProxyText, BypassAddressesAndRedaction) {
  EXPECT_EQ(no_proxy_value(std::nullopt), "localhost,127.0.0.1,::1");
  // localhost is already listed, so it is not added again, and the original spacing stays; an
  // empty value is treated like no value.
  EXPECT_EQ(no_proxy_value(std::string("localhost, 10.0.0.1")), "localhost, 10.0.0.1,127.0.0.1,::1");
  EXPECT_EQ(no_proxy_value(std::string("")), "localhost,127.0.0.1,::1");

  // Everything up to the last '@' is removed, so a password that contains '@' goes too; text with
  // no scheme is returned unchanged.
  EXPECT_EQ(mask_proxy_url("http://user:p@ss@host:1"), "http://host:1");
  EXPECT_EQ(mask_proxy_url("http://host:1"), "http://host:1");
  EXPECT_EQ(mask_proxy_url("user@host"), "user@host");

  struct Address {
    EffectiveProxy p;
    S expected;
  } addresses[] = {
      {{}, S{}},
      {{S{"http://h:1"}, S{}, S{}, S{}, ProxySource::custom}, S{"http://h:1"}},
      {{S{"http://h:1"}, S{"http://u:p@s:2"}, S{}, S{}, ProxySource::custom}, S{"http://s:2"}},
      {{S{"http://h:1"}, S{"http://s:2"}, S{"socks5://a:3"}, S{}, ProxySource::custom}, S{"socks5://a:3"}},
  };
  // proxy_address prefers all, then https, then http, and masks the chosen URL.
  for (const auto& a : addresses) EXPECT_EQ(proxy_address(a.p), a.expected) << show(a.p);

  EffectiveProxy secret{S{"http://u:pw@h:1"}, S{"http://u:pw@h:1"}, S{"socks5://v:pw2@s:2"}, S{},
                        ProxySource::custom};
  // Every occurrence of each configured URL in the text is replaced by its masked form.
  EXPECT_EQ(redact_proxy_credentials("via http://u:pw@h:1 and socks5://v:pw2@s:2, again http://u:pw@h:1", secret),
            "via http://h:1 and socks5://s:2, again http://h:1");

  struct Scheme {
    std::string url;
    bool ok;
  } schemes[] = {{"http://h", true},     {" https://h ", true},  {"socks4://h", true}, {"socks5://h", true},
                 {"socks5h://h", true},  {"socks4a://h", false}, {"socks://h", false}, {"HTTP://h", false},
                 {"ftp://h", false},     {"h:8080", false}};
  // The URL is trimmed, and the scheme must be written in lower case and be one of http, https,
  // socks4, socks5 or socks5h.
  for (const auto& s : schemes) EXPECT_EQ(valid_proxy_scheme(s.url), s.ok) << s.url;
}

// An http(s) URL in any field, even all, gives the client a proxy; a socks-only proxy does not.
TEST(ApplyProxy, OnlyHttpProxiesReachTheClient) {
  struct Case {
    EffectiveProxy p;
    bool proxied;
  } cases[] = {
      {{}, false},
      {{S{}, S{}, S{"socks5://h:1"}, S{}, ProxySource::custom}, false},
      {{S{"http://h:1"}, S{"http://h:1"}, S{}, S{}, ProxySource::custom}, true},
      {{S{}, S{"https://h:1"}, S{}, S{}, ProxySource::custom}, true},
      {{S{}, S{}, S{"http://h:1"}, S{}, ProxySource::shell_env}, true},
      {{S{"http://"}, S{"http"}, S{}, S{}, ProxySource::custom}, false},  // rejected by the client
  };
  for (const auto& c : cases) EXPECT_EQ(apply_proxy(HttpClientBuilder(), c.p).has_proxy(), c.proxied) << show(c.p);
}

}  // namespace
}  // namespace zorvik
