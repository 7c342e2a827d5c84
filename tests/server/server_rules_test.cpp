/*
 * Checks the server's rules on plain values instead of live connections: which requests are
 * served, which command lines are accepted, when the log counts as visible, how emissions reach
 * pages and where the interface script enters a document. Several tests walk a table of cases and
 * name the failing row. In the hub tests, broadcast puts an emission into each outbox that is
 * currently added, and take_batch then hands over what waits there, along with the number of
 * emissions dropped.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "native/server/connection_hub.h"
#include "native/server/page_document.h"
#include "native/server/request_guard.h"
#include "native/server/server_options.h"

namespace vediz::server {
namespace {

const std::string token(64, 'a');
// The token and the secret differ, so a guard that mixed up the sign-in token and the session
// cookie would fail the cases below.
const std::string secret(64, 'b');
const std::string cookie = "vediz-session=" + secret;

// The listed name is what lets "GPU.example.net" through, in any letter case. The table also
// expects localhost and [::1] to be accepted, though neither is listed here.
GuardSettings settings(bool tls = false) {
  return GuardSettings{token, secret, tls, "127.0.0.1", {"gpu.example.net"}};
}

struct GuardCase {
  const char* name;
  // The values stand in this order: method, target, Host, Origin, Cookie, and whether the request
  // asks for an upgrade. An empty {} leaves that header out.
  RequestFacts request;
  Verdict verdict;
  // Checked beside the verdict because one verdict, refuse, covers 400, 403, 404 and 405, and only
  // the status tells them apart.
  unsigned status;
};

TEST(RequestGuard, ServesOnlyTheSignedInPageOfItsOwnHost) {
  const std::string sign_in = "/?token=" + token;
  const std::string wrong = "/?token=" + std::string(64, 'c');
  const std::string token_elsewhere = "/host-interface.js?token=" + token;
  const std::string bridge_token = "/bridge?token=" + token;
  // The session cookie sits in the middle, so the guard has to split the header at the semicolons
  // and skip the space after each.
  const std::string other_cookies = "theme=dark; " + cookie + "; x=1";
  // With 63 equal characters this is a prefix of the 64-character secret, so a comparison that
  // stopped at the shorter length would accept it.
  const std::string near_cookie = "vediz-session=" + secret.substr(1);
  // Many rows are right in all but one respect, which pins down what each check refuses. A foreign
  // Host is refused even with a good token or cookie, since DNS rebinding can point a foreign name
  // at this machine. The port in Host may differ from the server's, as it does behind a tunnel. On
  // the bridge the Origin must match the Host in scheme, name and port. A post from another site
  // gets 403, while one with a matching origin and the cookie gets 405.
  const GuardCase cases[] = {
      {"sign-in", {"GET", sign_in, "127.0.0.1:7480", {}, {}, false}, Verdict::sign_in, 303},
      {"sign-in through a tunnel's other port",
       {"GET", sign_in, "localhost:9000", {}, {}, false},
       Verdict::sign_in,
       303},
      {"wrong token", {"GET", wrong, "127.0.0.1:7480", {}, {}, false}, Verdict::refuse, 403},
      {"empty token", {"GET", "/?token=", "127.0.0.1:7480", {}, {}, false}, Verdict::refuse, 403},
      {"token posted", {"POST", sign_in, "127.0.0.1:7480", {}, {}, false}, Verdict::refuse, 403},
      {"token on another path",
       {"GET", token_elsewhere, "127.0.0.1:7480", {}, {}, false},
       Verdict::refuse,
       403},
      {"token on the bridge",
       {"GET", bridge_token, "127.0.0.1:7480", "http://127.0.0.1:7480", {}, true},
       Verdict::refuse,
       403},
      {"no cookie", {"GET", "/", "127.0.0.1:7480", {}, {}, false}, Verdict::refuse, 403},
      {"cookie one character short",
       {"GET", "/", "127.0.0.1:7480", {}, near_cookie, false},
       Verdict::refuse,
       403},
      {"page", {"GET", "/", "127.0.0.1:7480", {}, cookie, false}, Verdict::serve, 200},
      {"page among other cookies",
       {"GET", "/assets/x.js", "[::1]:7480", {}, other_cookies, false},
       Verdict::serve,
       200},
      {"head", {"HEAD", "/", "127.0.0.1:7480", {}, cookie, false}, Verdict::serve, 200},
      {"allowed name", {"GET", "/", "GPU.example.net", {}, cookie, false}, Verdict::serve, 200},
      {"no host", {"GET", "/", {}, {}, cookie, false}, Verdict::refuse, 400},
      {"rebinding", {"GET", "/", "evil.example:7480", {}, cookie, false}, Verdict::refuse, 403},
      {"rebinding sign-in",
       {"GET", sign_in, "evil.example:7480", {}, {}, false},
       Verdict::refuse,
       403},
      {"host with a path",
       {"GET", "/", "127.0.0.1:7480/x", {}, cookie, false},
       Verdict::refuse,
       403},
      {"bridge",
       {"GET", "/bridge", "127.0.0.1:7480", "http://127.0.0.1:7480", cookie, true},
       Verdict::open_bridge,
       101},
      {"bridge from another site",
       {"GET", "/bridge", "127.0.0.1:7480", "http://evil.example", cookie, true},
       Verdict::refuse,
       403},
      {"bridge without an origin",
       {"GET", "/bridge", "127.0.0.1:7480", {}, cookie, true},
       Verdict::refuse,
       400},
      {"bridge over the other scheme",
       {"GET", "/bridge", "127.0.0.1:7480", "https://127.0.0.1:7480", cookie, true},
       Verdict::refuse,
       403},
      {"bridge without a cookie",
       {"GET", "/bridge", "127.0.0.1:7480", "http://127.0.0.1:7480", {}, true},
       Verdict::refuse,
       403},
      {"cross-site form post",
       {"POST", "/", "127.0.0.1:7480", "http://evil.example", {}, false},
       Verdict::refuse,
       403},
      {"same-site post",
       {"POST", "/", "127.0.0.1:7480", "http://127.0.0.1:7480", cookie, false},
       Verdict::refuse,
       405},
      {"socket elsewhere",
       {"GET", "/", "127.0.0.1:7480", "http://127.0.0.1:7480", cookie, true},
       Verdict::refuse,
       404},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    // Every row runs without TLS, so the origin that matches is the http one.
    const auto decision = judge_request(test_case.request, settings());
    EXPECT_EQ(decision.verdict, test_case.verdict) << decision.text;
    EXPECT_EQ(decision.status, test_case.status);
  }
}

TEST(RequestGuard, OverTlsTheOriginIsHttpsAndTheCookieSecure) {
  // One request is judged twice and only the TLS flag changes. Its https origin fits the server
  // with TLS and is a mismatch for the one without.
  const RequestFacts bridge{
      "GET", "/bridge", "gpu.example.net:7480", "https://gpu.example.net:7480", cookie, true};
  EXPECT_EQ(judge_request(bridge, settings(true)).verdict, Verdict::open_bridge);
  EXPECT_EQ(judge_request(bridge, settings(false)).verdict, Verdict::refuse);

  // HttpOnly keeps page scripts from reading the cookie, and SameSite=Strict keeps browsers from
  // sending it with requests that other sites start. Secure is added only under TLS, because it
  // restricts the cookie to secure connections.
  EXPECT_EQ(session_cookie(settings(false)),
            "vediz-session=" + secret + "; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(session_cookie(settings(true)),
            "vediz-session=" + secret + "; Path=/; HttpOnly; SameSite=Strict; Secure");
}

struct OptionsCase {
  std::vector<std::string> arguments;
  // Host and port are compared only when error is null; the rows that expect a refusal fill them
  // with "" and 0.
  std::string host;
  std::uint16_t port;
  const char* error;  // a part of the error text, or null
};

TEST(ServerOptions, LoopbackByDefaultAndTlsForAnythingElse) {
  const OptionsCase cases[] = {
      {{}, "127.0.0.1", 7480, nullptr},
      {{"--listen", "localhost:0"}, "localhost", 0, nullptr},
      {{"--listen", "[::1]:8000"}, "::1", 8000, nullptr},
      {{"--listen", "127.0.0.2:80"}, "127.0.0.2", 80, nullptr},
      {{"--listen", "0.0.0.0:7480"}, "", 0, "without TLS"},
      {{"--listen", "[::]:7480"}, "", 0, "without TLS"},
      {{"--listen", "gpu.example.net:7480"}, "", 0, "without TLS"},
      {{"--listen", "0.0.0.0:7480", "--tls-certificate", "c.pem", "--tls-key", "k.pem"},
       "0.0.0.0",
       7480,
       nullptr},
      {{"--listen", "0.0.0.0:7480", "--tls-certificate", "c.pem"}, "", 0, "give both"},
      {{"--listen", "::1:7480"}, "", 0, "HOST:PORT"},
      {{"--listen", "127.0.0.1:65536"}, "", 0, "HOST:PORT"},
      {{"--listen", "127.0.0.1:"}, "", 0, "HOST:PORT"},
      {{"--listen"}, "", 0, "needs a value"},
      {{"--port", "1"}, "", 0, "unknown argument"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(testing::PrintToString(test_case.arguments));
    const auto options = parse_server_options(test_case.arguments);
    if (test_case.error) {
      ASSERT_FALSE(options.ok());
      EXPECT_NE(options.error().find(test_case.error), std::string::npos) << options.error();
      // A refused command line holds no options, so the checks below must not dereference it.
      continue;
    }
    ASSERT_TRUE(options.ok()) << options.error();
    EXPECT_EQ(options->listen.host, test_case.host);
    EXPECT_EQ(options->listen.port, test_case.port);
  }
  const std::vector<std::string> url{"url"};
  EXPECT_TRUE(parse_server_options(url)->print_sign_in_address);
}

TEST(ServerOptions, HelpWinsOverTheOptionsAroundItButNotAsAValue) {
  // The third row has an address that is refused for lack of TLS in the test above, so help has to
  // win before that rule applies. In the last row "--help" is taken as the value of --allow-host
  // and asks for nothing.
  const struct {
    std::vector<std::string> arguments;
    bool help;
  } cases[] = {
      {{"--help"}, true},
      {{"-h"}, true},
      {{"--listen", "0.0.0.0:7480", "--help"}, true},
      {{"--allow-host", "--help"}, false},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(testing::PrintToString(test_case.arguments));
    const auto options = parse_server_options(test_case.arguments);
    ASSERT_TRUE(options.ok()) << options.error();
    EXPECT_EQ(options->print_help, test_case.help);
  }
  const auto help = help_text();
  EXPECT_TRUE(help.starts_with(usage_text()));
  for (const char* option : {"--listen HOST:PORT", "--tls-certificate FILE", "--tls-key FILE",
                             "--allow-host NAME", "url", "healthcheck [--ready]", "-h, --help"}) {
    // The line break and two spaces in front tie the match to the start of an option's own line,
    // so a mention inside the usage text or another description does not count.
    EXPECT_NE(help.find(std::string("\n  ") + option + " "), std::string::npos) << option;
  }
  // These two must be followed by a line break, where the options above have a space.
  for (const char* option : {"--metrics-address HOST:PORT", "--metrics-token-file FILE"}) {
    EXPECT_NE(help.find(std::string("\n  ") + option + "\n"), std::string::npos) << option;
  }
}

TEST(LogVisibility, VisibleWhileAnyPageSeesItAndAClosedPageCountsAsHidden) {
  // Both calls return the overall visibility only when it has changed, and nullopt otherwise. Page
  // 1 turns it on; page 2 joining and page 1 looking away change nothing; removing page 2, the
  // last one looking, turns it off. Page 3 can be removed while hidden and come back later as if
  // new.
  LogVisibility visibility;
  EXPECT_EQ(visibility.set(1, true), std::optional<bool>(true));
  EXPECT_EQ(visibility.set(2, true), std::nullopt);
  EXPECT_EQ(visibility.set(1, false), std::nullopt) << "page 2 still looks";
  EXPECT_EQ(visibility.remove(2), std::optional<bool>(false));
  EXPECT_EQ(visibility.set(3, false), std::nullopt);
  EXPECT_EQ(visibility.remove(3), std::nullopt);
  EXPECT_EQ(visibility.set(3, true), std::optional<bool>(true));
}

// std::get throws if the item holds another alternative, so a test fails instead of misreading it.
// The reference points into the item, so the batch must outlive it.
const page::PageOutbox::Emission& emission_of(const page::PageOutbox::Item& item) {
  return std::get<page::PageOutbox::Emission>(item);
}

std::size_t pinned_bytes(const page::PageOutbox::Batch& batch) {
  std::size_t bytes = 0;
  for (const auto& item : batch.items) {
    bytes += emission_of(item).pinned_bytes();
  }
  return bytes;
}

TEST(ConnectionHub, EveryOpenPageGetsEachEmissionAndTheyShareItsText) {
  ConnectionHub hub;
  // The callback can be empty because the test calls take_batch itself and waits for no signal.
  auto first = std::make_shared<page::PageOutbox>([] {});
  auto second = std::make_shared<page::PageOutbox>([] {});
  const auto first_id = hub.add(first);
  hub.add(second);
  hub.broadcast("channel", R"({"line":"1"})");
  // Removal only stops later broadcasts. The first line is already in the outbox and can still be
  // taken, so the first page ends with one item and the second with two.
  hub.remove(first_id);
  hub.broadcast("channel", R"({"line":"2"})");
  // Both batches are kept in locals because the checks below compare addresses: equal text alone
  // would not prove sharing, and both texts must be alive at once for the addresses to mean
  // anything.
  const auto first_batch = first->take_batch();
  const auto second_batch = second->take_batch();
  ASSERT_EQ(first_batch.items.size(), 1u);
  ASSERT_EQ(second_batch.items.size(), 2u);
  EXPECT_EQ(emission_of(second_batch.items[1]).payload(), R"({"line":"2"})");
  // One text for every page, not a copy per page.
  EXPECT_EQ(&emission_of(first_batch.items[0]).payload(),
            &emission_of(second_batch.items[0]).payload());
  EXPECT_EQ(&emission_of(first_batch.items[0]).channel(),
            &emission_of(second_batch.items[0]).channel());
}

// Under a flood, a page that reads keeps everything, while one that stalls in the middle of a
// delivery, or never takes anything, holds no more than its bound: what waits and what it took
// last, counted by the text each emission keeps alive.
TEST(ConnectionHub, APageThatStallsHoldsNoMoreThanItsBoundWhileOthersKeepEverything) {
  const std::string channel = "provider-process-event";
  // The number makes every payload unique, so a lost, repeated or reordered line shows up as a
  // text mismatch.
  const auto line = [](int number) {
    return R"({"type":"log","stream":"stdout","line":"flood.line )" + std::to_string(number) +
           std::string(80, 'x') + R"("})";
  };
  // Room for a hundred of the shortest line, measured through Emission itself so that the test
  // need not know what an emission costs beyond its text.
  const auto limit = page::PageOutbox::Emission(channel, line(0)).pinned_bytes() * 100;
  ConnectionHub hub;
  auto reader = std::make_shared<page::PageOutbox>([] {}, limit);
  auto stalled = std::make_shared<page::PageOutbox>([] {}, limit);
  auto idle = std::make_shared<page::PageOutbox>([] {}, limit);
  hub.add(reader);
  hub.add(stalled);
  hub.add(idle);

  constexpr int lines = 5000;
  std::size_t read = 0;
  // Lives outside the loop so that the batch stays undelivered, and keeps its text alive, until
  // the checks after the flood.
  std::optional<page::PageOutbox::Batch> in_delivery;
  for (int number = 1; number <= lines; ++number) {
    hub.broadcast(channel, line(number));
    // Sixty lines fit into the bound, so nothing has been dropped yet. From here on the stalled
    // page takes nothing, and the batch in its hands leaves room for only about forty more lines
    // to wait.
    if (number == 60) {
      in_delivery = stalled->take_batch();
    }
    // Draining every 40 lines keeps the reader well under its bound of about 100. The second
    // condition collects a remainder should the line count stop being a multiple of 40.
    if (number % 40 == 0 || number == lines) {
      // In batches of a tenth of the bound, as the server delivers.
      for (auto batch = reader->take_batch(limit / 10); !batch.items.empty();
           batch = reader->take_batch(limit / 10)) {
        EXPECT_EQ(batch.dropped_emissions, 0u);
        // A tenth of the bound is ten lines' worth, and the check leaves room for one more.
        EXPECT_LE(batch.items.size(), 11u);
        for (const auto& item : batch.items) {
          EXPECT_EQ(emission_of(item).payload(), line(static_cast<int>(++read)));
        }
      }
    }
  }
  EXPECT_EQ(read, static_cast<std::size_t>(lines));

  const auto stalled_waiting = stalled->take_batch();
  EXPECT_EQ(in_delivery->items.size(), 60u);
  EXPECT_LE(pinned_bytes(*in_delivery) + pinned_bytes(stalled_waiting), limit);
  // Every line has to be accounted for as taken, waiting or dropped, so a loss that the outbox did
  // not report would break the sum.
  EXPECT_EQ(60 + stalled_waiting.items.size() + stalled_waiting.dropped_emissions,
            static_cast<std::size_t>(lines));
  // Without a drop the flood would never have reached the bound, and the checks above would prove
  // little.
  EXPECT_GT(stalled_waiting.dropped_emissions, 0u);

  const auto idle_waiting = idle->take_batch();
  EXPECT_LE(pinned_bytes(idle_waiting), limit);
  EXPECT_EQ(idle_waiting.items.size() + idle_waiting.dropped_emissions,
            static_cast<std::size_t>(lines));
  // A drop takes everything waiting, so what is kept is the newest lines, in their order.
  for (std::size_t i = 0; i < idle_waiting.items.size(); ++i) {
    EXPECT_EQ(emission_of(idle_waiting.items[i]).payload(),
              line(static_cast<int>(idle_waiting.dropped_emissions + 1 + i)));
  }
}

TEST(PageDocument, TheInterfaceScriptRunsBeforeThePagesOwn) {
  // The tag is inserted after the whole opening head tag, whatever its letter case or attributes,
  // and at the very front when there is no head. It is a classic script, which runs as soon as the
  // parser reaches it, while a module script waits until the document is parsed.
  const struct {
    std::string document;
    std::string expected;
  } cases[] = {
      {R"(<!doctype html><html><HEAD lang="zh"><script type="module" src="/a.js"></script></head>)",
       R"(<!doctype html><html><HEAD lang="zh"><script src="/host-interface.js"></script><script type="module" src="/a.js"></script></head>)"},
      {"<p>no head</p>", R"(<script src="/host-interface.js"></script><p>no head</p>)"},
  };
  for (const auto& test_case : cases) {
    EXPECT_EQ(document_with_host_interface(test_case.document), test_case.expected);
  }
  const auto script = host_interface_script();
  EXPECT_LT(script.find("__VEDIZ_SERVER_POST__"), script.find("__VEDIZ_HOST__"));
}

}  // namespace
}  // namespace vediz::server
