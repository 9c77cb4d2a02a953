// The routing and CORS rules called directly, without a socket: which path
// and method reach what, which headers each answer carries and which
// requests are refused before their body is read. The HTTP tests check the
// same over the wire.

#include "handle_request.hpp"

#include <gtest/gtest.h>

#include <map>

#include "accounts.hpp"
#include "server_options.hpp"
#include "test_databases.hpp"

namespace vorlane::service {
namespace {

namespace http = boost::beast::http;
using testing::TestDatabase;

constexpr const char* kPanelOrigin = "vorlane://localhost";

// Builds a request in memory with just the headers given. As they come in a map, a name occurs
// once at most, and a repeated header cannot be expressed this way.
Request request_of(http::verb method, const std::string& target,
                   const std::map<std::string, std::string>& headers = {}, std::string body = {}) {
    // Beast writes the HTTP version as major times ten plus minor, so 11 is HTTP/1.1.
    Request request{method, target, 11};
    for (const auto& [name, value] : headers) {
        request.set(name, value);
    }
    // The body is set without prepare_payload(), so no Content-Length is added; a test that
    // depends on that header has to pass it in.
    request.body() = std::move(body);
    return request;
}

// Returns the first header whose name matches exactly, case included. A missing header and an
// empty one both give "", which lets a test compare with "" to show that a header was not sent.
std::string header_of(const Reply& reply, const std::string& name) {
    for (const auto& [each, value] : reply.headers) {
        if (each == name) {
            return value;
        }
    }
    return "";
}

// The order of the members matters: each is initialised from those above it, with the protocol
// built on the storage, hasher and throttle, and the routes pointing at the protocol. Moving one
// above what it uses would hand out something not yet constructed.
class HandleRequest : public ::testing::Test {
  protected:
    std::unique_ptr<TestDatabase> database_ = TestDatabase::create(testing::kSqlite);
    std::unique_ptr<Storage> storage_ = testing::open_test_storage(database_->location()).value();
    PasswordHasher passwords_ = PasswordHasher::create().value();
    LoginThrottle throttle_{ThrottleLimits{}};
    PanelProtocol protocol_{*storage_, passwords_, throttle_, [](std::string_view) {}};
    // The null pointer leaves out the status page, which is why its path gives 404 in the table
    // below.
    Routes routes_{&protocol_, nullptr, CorsPolicy({kPanelOrigin}), {}};
};

TEST_F(HandleRequest, RoutesEachPathAndMethod) {
    struct Case {
        const char* what;
        Request request;
        int status;
        // Headers the answer must carry, with their values.
        std::map<std::string, std::string> headers;
    };
    // The row with "?v=2" expects 400 and not 404: the query is ignored when the path is matched,
    // so the request gets as far as having its body "{}" refused. A wrong method on a known path
    // gives 405 with an Allow header, while an unknown path gives 404.
    const std::vector<Case> table = {
        {"a path we do not serve", request_of(http::verb::get, "/index.php"), 404, {}},
        {"the status page where there is none", request_of(http::verb::get, kStatusPath), 404, {}},
        {"a GET of the panel's path",
         request_of(http::verb::get, kPanelPath),
         405,
         {{"Allow", "POST, OPTIONS"}}},
        {"a preflight from the panel",
         request_of(http::verb::options, kPanelPath, {{"Origin", kPanelOrigin}}),
         204,
         {{"Access-Control-Allow-Methods", "POST"},
          {"Access-Control-Allow-Headers", "Content-Type"},
          {"Access-Control-Max-Age", "600"}}},
        {"a preflight asking for the private network",
         request_of(http::verb::options, kPanelPath,
                    {{"Origin", kPanelOrigin}, {"Access-Control-Request-Private-Network", "true"}}),
         204,
         {{"Access-Control-Allow-Private-Network", "true"}}},
        {"a preflight from another site",
         request_of(http::verb::options, kPanelPath, {{"Origin", "http://evil.example"}}),
         403,
         {}},
        {"a POST that is not JSON",
         request_of(http::verb::post, kPanelPath, {}, "acao=login_painel"),
         400,
         {}},
        {"a POST with a query after the path",
         request_of(http::verb::post, std::string(kPanelPath) + "?v=2", {}, "{}"),
         400,
         {}},
    };
    for (const Case& each : table) {
        SCOPED_TRACE(each.what);
        const Reply reply = handle_request(routes_, each.request, "127.0.0.1");
        EXPECT_EQ(reply.status, each.status);
        // The text pointer must be set even for a 204, which has no content, so code that sends a
        // reply can dereference it.
        ASSERT_NE(reply.text, nullptr);
        // These requests are all answered at once, so none leaves a password check pending.
        EXPECT_FALSE(reply.check);
        for (const auto& [name, value] : each.headers) {
            EXPECT_EQ(header_of(reply, name), value) << name;
        }
        // A refused preflight must not name permitted methods along with its 403.
        if (each.status == 403) {
            EXPECT_EQ(header_of(reply, "Access-Control-Allow-Methods"), "");
        }
    }
}

TEST_F(HandleRequest, ASignInWaitsForItsPasswordCheck) {
    // The account has to exist with this password before the request is made, so that the sign-in
    // is an ordinary, correct one.
    ASSERT_TRUE(add_account(*storage_, passwords_, "ana", "segredo"));
    const Reply reply =
        handle_request(routes_,
                       request_of(http::verb::post, kPanelPath, {},
                                  R"({"acao":"login_painel","user":"ana","pass":"segredo"})"),
                       "127.0.0.1");
    // The reply carries a pending check in place of a finished sign-in. The assertion is fatal
    // because the next line dereferences it.
    ASSERT_TRUE(reply.check);
    // The check is withdrawn and not run, so this test says nothing about its outcome.
    reply.check->withdraw();
}

TEST(HostNames, AnswerToAddressesLoopbackNamesAndTheNamesGiven) {
    // Names are compared without regard to case or a final dot: "Estado.Example." given here has
    // to match the host "estado.example".
    const HostNames names("0.0.0.0", {"painel.prefeitura.example", "Estado.Example."});
    struct Case {
        const char* host;
        bool allowed;
    };
    // A name must match as a whole, so "localhost.evil.example" fails although it begins with a
    // permitted name. IP addresses pass with or without a port, and so does an empty host.
    const std::vector<Case> hosts = {
        {"", true},
        {"127.0.0.1:8787", true},
        {"192.0.2.7", true},
        {"[2001:db8::1]:8787", true},
        {"localhost:8787", true},
        {"vorlane.localhost", true},
        {"painel.prefeitura.example", true},
        {"PAINEL.prefeitura.example.:443", true},
        {"estado.example", true},
        {"evil.example", false},
        {"painel.prefeitura.example.evil.example", false},
        {"localhost.evil.example", false},
    };
    for (const Case& each : hosts) {
        EXPECT_EQ(names.allows(each.host), each.allowed) << each.host;
    }
    // The listening host counts as a permitted name by itself. The next line shows the same name
    // refused when the server listens elsewhere and the name is not in the list.
    EXPECT_TRUE(HostNames("painel.local", {}).allows("painel.local:8787"));
    EXPECT_FALSE(HostNames("127.0.0.1", {}).allows("painel.local"));

    struct OriginCase {
        const char* origin;
        const char* host;
        bool own;
    };
    const std::vector<OriginCase> origins = {
        {"http://127.0.0.1:8787", "127.0.0.1:8787", true},
        {"http://LOCALHOST:8787", "localhost:8787", true},
        // Behind a TLS proxy that passes on a Host of its own.
        {"https://painel.prefeitura.example", "127.0.0.1:8787", true},
        {"http://127.0.0.1:9999", "127.0.0.1:8787", false},
        {"http://localhost:3000", "localhost:8787", false},
        {"https://evil.example", "127.0.0.1:8787", false},
        {"https://evil.example", "evil.example", true},
        {"null", "127.0.0.1:8787", false},
        {"vorlane://localhost", "127.0.0.1:8787", false},
        {"http://127.0.0.1:8787/estado", "127.0.0.1:8787", false},
    };
    for (const OriginCase& each : origins) {
        EXPECT_EQ(names.is_own_origin(each.origin, each.host), each.own)
            << each.origin << " at " << each.host;
    }
}

TEST(CorsPolicy, OnlyThePermittedOriginsMayReadAnAnswer) {
    // Origins are compared whole: adding a port or a suffix to a permitted one makes it a
    // different origin.
    const CorsPolicy cors({kPanelOrigin, "http://vorlane.localhost"});
    // origin -> the allow-origin header it gets
    const std::vector<std::pair<std::string, std::string>> table = {
        {kPanelOrigin, kPanelOrigin},
        {"http://vorlane.localhost", "http://vorlane.localhost"},
        {"", ""},
        {"null", ""},
        {"vorlane://localhost.evil", ""},
        {"http://vorlane.localhost:8080", ""},
    };
    for (const auto& [origin, allowed] : table) {
        SCOPED_TRACE(origin);
        // New for each row, so a header set for one origin cannot carry over to the next.
        http::fields headers;
        cors.set_headers(origin, headers);
        // Vary is expected for refused and missing origins too. Without it a cache could hand an
        // answer made for one origin to another.
        EXPECT_EQ(headers[http::field::vary], "Origin");
        // Beast returns an empty value for a field that is not there, so "" in the table means the
        // header was not set.
        EXPECT_EQ(headers[http::field::access_control_allow_origin], allowed);
    }
}

TEST(RefusalBeforeBody, OnlyAPlainPostToAServedPathHasItsBodyRead) {
    struct Case {
        const char* what;
        Request request;
        // The refusal's status, or 0 when the body is to be read.
        int refused;
    };
    // Path and method are judged before the encoding: a gzip POST to a served path gets 415, but
    // the same POST to /outro gets 400. Chunked transfer is fine on a panel's POST and refused on
    // a GET, which is not expected to bring a body.
    const std::vector<Case> table = {
        {"a panel's POST", request_of(http::verb::post, kPanelPath), 0},
        {"a chunked panel's POST",
         request_of(http::verb::post, kPanelPath, {{"Transfer-Encoding", "chunked"}}), 0},
        {"a status page's POST", request_of(http::verb::post, kStatusPath), 0},
        {"a compressed panel's POST",
         request_of(http::verb::post, kPanelPath, {{"Content-Encoding", "gzip"}}), 415},
        {"a chunked GET",
         request_of(http::verb::get, kPanelPath, {{"Transfer-Encoding", "chunked"}}), 400},
        {"a compressed POST elsewhere",
         request_of(http::verb::post, "/outro", {{"Content-Encoding", "gzip"}}), 400},
        {"a plain GET", request_of(http::verb::get, kStatusScriptPath), 0},
    };
    for (const Case& each : table) {
        SCOPED_TRACE(each.what);
        const auto refusal = refusal_before_body(each.request);
        EXPECT_EQ(refusal ? refusal->status : 0, each.refused);
        if (refusal) {
            // A refusal leaves the body unread on the connection. If it stayed open, those bytes
            // would be taken for the start of the next request.
            EXPECT_TRUE(refusal->close);
        }
    }
}

}  // namespace
}  // namespace vorlane::service
