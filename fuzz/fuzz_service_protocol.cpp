// Fuzzes the reference service's request handling: PanelProtocol::handle,
// which takes a request body and gives the answer, over a fresh in-memory
// SQLite database per input holding two accounts. No sockets.
//
// Input: request bodies, one per line, handled in order by one service (one
// login throttle whose clock moves a second per request), so that an upload
// can be read back and repeated failures meet the throttle.
//
// Invariants: every answer is a JSON object with a boolean `success`, status
// 200 exactly when it succeeds, a non-empty `error` otherwise, and writes as
// strict UTF-8 JSON; no request on a healthy database is an internal error;
// nothing signs in, reads or writes without the right slug and credentials;
// a failed request changes no stored record or strip; an accepted upload is
// what the next read of its key answers (its first five calls), and accepted
// records are stored with the last copy of each id winning.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "login_throttle.hpp"
#include "passwords.hpp"
#include "protocol.hpp"
#include "records.hpp"
#include "sqlite_storage.hpp"

namespace {

using vorlane::service::Account;
using vorlane::service::Answer;
using vorlane::service::Json;

struct KnownAccount {
    const char* user;
    const char* password;
    const char* slug;
    std::vector<std::string> units;
};

const std::vector<KnownAccount> kAccounts = {
    {"ana", "segredo", "a1b2c3d4e5f60718293a4b5c6d7e8f90", {"UBS Vila Nova", "UBS São João"}},
    {"bia", "outra senha", "0f1e2d3c4b5a69788796a5b4c3d2e1f0", {"Posto Central"}},
};

std::string current_request;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\nrequest: %s\n", what, current_request.c_str());
    std::abort();
}

template <typename T>
T must(vorlane::Result<T> result) {
    if (!result) {
        std::fprintf(stderr, "fuzz set-up failed: %s\n", result.error().message.c_str());
        std::abort();
    }
    return std::move(result).value();
}

const vorlane::service::PasswordHasher& hasher() {
    static const auto instance =
        must(vorlane::service::PasswordHasher::create(vorlane::service::HashCost::minimal));
    return instance;
}

// Hashing is the slow part of setting up; each account's hash is made once.
const std::vector<std::string>& password_hashes() {
    static const std::vector<std::string> hashes = [] {
        std::vector<std::string> made;
        for (const auto& account : kAccounts) made.push_back(must(hasher().hash(account.password)));
        return made;
    }();
    return hashes;
}

std::string written(const Json& value) {
    return vorlane::service::dump_json(value);
}

const Json* field(const Json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> text(const Json& object, const char* name) {
    const Json* value = field(object, name);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// The known account a {slug, user, pass} record opens, if any.
std::optional<std::size_t> opened_by(const Json& auth) {
    const auto slug = text(auth, "slug");
    const auto user = text(auth, "user");
    const auto pass = text(auth, "pass");
    for (std::size_t i = 0; i < kAccounts.size(); ++i) {
        if (slug == kAccounts[i].slug && user == kAccounts[i].user &&
            pass == kAccounts[i].password) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> account_of_slug(const std::optional<std::string>& slug) {
    for (std::size_t i = 0; i < kAccounts.size(); ++i) {
        if (slug == kAccounts[i].slug) return i;
    }
    return std::nullopt;
}

class Service {
  public:
    Service()
        : storage_(must(vorlane::service::SqliteStorage::open(":memory:"))),
          throttle_(vorlane::service::ThrottleLimits{}, [this] { return now_; }),
          protocol_(*storage_, hasher(), throttle_, [](std::string_view line) {
              std::fprintf(stderr, "internal error: %.*s\n", static_cast<int>(line.size()),
                           line.data());
              fail("an internal error on a healthy database");
          }) {
        for (std::size_t i = 0; i < kAccounts.size(); ++i) {
            const auto& known = kAccounts[i];
            ids_.push_back(
                must(storage_->create_account(known.user, password_hashes()[i], known.slug)).id);
            for (const auto& unit : known.units) {
                if (!must(storage_->add_unit(ids_.back(), unit))) std::abort();
            }
        }
    }

    void handle(std::string_view body) {
        now_ += std::chrono::seconds(1);
        const Json request = Json::parse(body, nullptr, false);
        const auto before = snapshot(request);
        const Answer answer = as_sent(protocol_.handle(body, "127.0.0.1"));
        check_shape(answer);
        const bool ok = answer.body["success"].get<bool>();
        if (!ok) {
            if (snapshot(request) != before) fail("a failed request changed stored data");
            return;
        }
        if (request.is_discarded() || !request.is_object()) fail("success for a non-object");
        const auto action = text(request, "acao");
        if (action == "login_painel") {
            check_sign_in(request, answer);
        } else if (action == "ler_dados_painel") {
            check_read(request, answer);
        } else if (action == "sincronizar") {
            check_upload(request);
        } else if (action == "enviar_atendimentos") {
            check_records(request);
        } else {
            fail("success for an unknown action");
        }
    }

  private:
    // The stored records of every account and the strips under the history
    // keys the request names.
    std::vector<std::string> snapshot(const Json& request) {
        std::vector<std::string> keys;
        for (const char* name : {"tipo", "tipo_dado"}) {
            if (auto key = text(request, name); key && vorlane::service::is_history_key(*key)) {
                keys.push_back(*key);
            }
        }
        std::vector<std::string> state;
        for (const std::int64_t id : ids_) {
            for (const auto& record : must(storage_->records(id))) {
                state.push_back(record.key + "=" + written(record.body));
            }
            for (const auto& key : keys) {
                const auto strip = must(storage_->strip(id, key));
                state.push_back(key + "=" + (strip ? written(*strip) : "none"));
            }
            state.emplace_back("|");
        }
        return state;
    }

    // Some answers (the poll's) are put together as JSON text rather than as a
    // JSON value. The checks read every answer as the panel does: from the
    // text that is sent, which must itself be JSON.
    static Answer as_sent(Answer answer) {
        if (!answer.shared_text) return answer;
        answer.body = Json::parse(answer.text(), nullptr, false);
        if (answer.body.is_discarded()) fail("an answer whose text is not JSON");
        answer.shared_text.reset();
        return answer;
    }

    static void check_shape(const Answer& answer) {
        const Json& body = answer.body;
        const Json* success = field(body, "success");
        if (success == nullptr || !success->is_boolean()) fail("an answer without success");
        const bool ok = success->get<bool>();
        if (ok != (answer.status == 200)) fail("status and success disagree");
        if (!ok) {
            const auto error = text(body, "error");
            if (!error || error->empty()) fail("a failure without an error text");
            const int status = answer.status;
            if (status != 400 && status != 401 && status != 404 && status != 429) {
                fail("a failure status other than 400, 401, 404 or 429");
            }
        }
        try {
            (void)body.dump();  // strict: no invalid UTF-8 in any answer
        } catch (const std::exception&) {
            fail("an answer that is not valid UTF-8 JSON");
        }
    }

    static void check_sign_in(const Json& request, const Answer& answer) {
        const auto user = text(request, "user");
        const auto pass = text(request, "pass");
        for (const auto& known : kAccounts) {
            if (user == known.user && pass == known.password) {
                if (text(answer.body, "slug") != known.slug) fail("sign-in gave the wrong slug");
                return;
            }
        }
        fail("signed in with wrong credentials");
    }

    void check_read(const Json& request, const Answer& answer) {
        const auto account = account_of_slug(text(request, "slug"));
        if (!account) fail("read with an unknown slug");
        const Json* data = field(answer.body, "data");
        if (data == nullptr || !data->is_array()) fail("a read without a data list");
        const std::int64_t id = ids_[*account];
        const auto kind = text(request, "tipo").value_or("");
        Json expected = Json::array();
        if (kind == "UNIDADES") {
            for (const auto& unit : kAccounts[*account].units) {
                expected.push_back(Json{{"no_unidade_saude", unit}});
            }
        } else if (kind == "ATENDIMENTOS") {
            for (const auto& record : must(storage_->records(id))) expected.push_back(record.body);
        } else if (vorlane::service::is_history_key(kind)) {
            if (auto strip = must(storage_->strip(id, kind)); strip) expected = *strip;
        } else {
            fail("a read of an unknown kind succeeded");
        }
        if (written(*data) != written(expected)) fail("a read answered other than what is stored");
    }

    void check_upload(const Json& request) {
        const Json* auth = field(request, "auth");
        const auto account = auth ? opened_by(*auth) : std::nullopt;
        if (!account) fail("an upload without the right credentials was accepted");
        const auto key = text(request, "tipo_dado");
        const Json* calls = field(request, "dados");
        if (!key || calls == nullptr || !calls->is_array()) fail("a malformed upload succeeded");
        Json expected = Json::array();
        for (const auto& call : *calls) {
            if (expected.size() < vorlane::service::kStripLength) expected.push_back(call);
        }
        // The panel reads it back as any panel of the unit would.
        Json read = Json::object();
        read["acao"] = "ler_dados_painel";
        read["slug"] = kAccounts[*account].slug;
        read["tipo"] = *key;
        const Answer answer = protocol_.handle(read.dump(), "127.0.0.1");
        const Json* data = field(answer.body, "data");
        if (data == nullptr || written(*data) != written(expected)) {
            fail("an accepted upload is not what the next read answers");
        }
    }

    void check_records(const Json& request) {
        const Json* auth = field(request, "auth");
        const auto account = auth ? opened_by(*auth) : std::nullopt;
        if (!account) fail("records without the right credentials were accepted");
        const auto stored = must(storage_->records(ids_[*account]));
        for (const auto& record : *field(request, "dados")) {
            const auto key = must(vorlane::service::record_key(record["id_atendimento"]));
            const Json* last = nullptr;
            for (const auto& other : *field(request, "dados")) {
                if (must(vorlane::service::record_key(other["id_atendimento"])) == key) {
                    last = &other;
                }
            }
            bool found = false;
            for (const auto& kept : stored) {
                found = found || (kept.key == key && written(kept.body) == written(*last));
            }
            if (!found) fail("an accepted record is not stored as its last copy");
        }
    }

    std::unique_ptr<vorlane::service::SqliteStorage> storage_;
    vorlane::service::LoginThrottle::Clock::time_point now_{};
    vorlane::service::LoginThrottle throttle_;
    vorlane::service::PanelProtocol protocol_;
    std::vector<std::int64_t> ids_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Service service;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        const std::size_t end = input.find('\n');
        current_request = std::string(input.substr(0, end));
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        service.handle(current_request);
    }
    return 0;
}
