#include "secret_credential_store.hpp"

#include <libsecret/secret.h>

#include <exception>
#include <utility>

#include "gobject_ptr.hpp"

namespace vorlane::gtk {
namespace {

// One fixed item: the schema name plus a constant account attribute. The
// schema name is matched too, so items of other programs are never touched.
constexpr const char* kAccountAttribute = "account";
constexpr const char* kAccountName = "painel";
constexpr const char* kItemLabel = "Painel de Chamadas: senha de acesso";

const SecretSchema* password_schema() {
    static const SecretSchema kSchema = {
        "com.vorlane.painel.Credential",
        SECRET_SCHEMA_NONE,
        {
            {kAccountAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &kSchema;
}

GHashTable* new_item_attributes() {
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>(kAccountAttribute),
                        const_cast<char*>(kAccountName));
    return attributes;
}

struct GSourceDestroy {
    void operator()(GSource* source) const {
        // Destroying an already dispatched or destroyed source is a no-op, so
        // this is safe whichever of the two completions came first.
        g_source_destroy(source);
        g_source_unref(source);
    }
};
struct SecretPasswordFree {
    void operator()(gchar* password) const { secret_password_free(password); }
};

// One outstanding libsecret call and its time limit. Whichever comes first,
// the libsecret answer or the time limit, answers the caller; the other one
// then finds the call answered and does nothing. The object is owned by the
// libsecret completion, which GIO always delivers (also after cancellation),
// so it outlives the timer.
template <typename Answer>
class PendingCall {
  public:
    PendingCall(std::function<void(Answer)> done, Answer answer_on_timeout)
        : done_(std::move(done)),
          answer_on_timeout_(std::move(answer_on_timeout)),
          cancellable_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {
        GMainContext* context = g_main_context_ref_thread_default();
        GSource* source = g_timeout_source_new(static_cast<guint>(
            std::chrono::milliseconds(SecretCredentialStore::kAnswerTimeout).count()));
        g_source_set_callback(source, &PendingCall::timeout_cb, this, nullptr);
        g_source_set_name(source, "vorlane secret store time limit");
        g_source_attach(source, context);
        g_main_context_unref(context);
        timer_.reset(source);
    }

    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;

    GCancellable* cancellable() const { return cancellable_.get(); }

    void answer(Answer value) {
        if (answered_) return;
        answered_ = true;
        timer_.reset();
        try {
            done_(std::move(value));
        } catch (const std::exception& error) {
            g_critical("credential store completion threw: %s", error.what());
        } catch (...) {
            g_critical("credential store completion threw");
        }
    }

  private:
    static gboolean timeout_cb(gpointer user_data) {
        auto* self = static_cast<PendingCall*>(user_data);
        // The libsecret call is abandoned: cancelling it also dismisses any
        // unlock prompt it is waiting on.
        g_cancellable_cancel(self->cancellable_.get());
        self->answer(std::move(self->answer_on_timeout_));
        return G_SOURCE_REMOVE;
    }

    std::function<void(Answer)> done_;
    Answer answer_on_timeout_;
    GObjectPtr<GCancellable> cancellable_;
    std::unique_ptr<GSource, GSourceDestroy> timer_;
    bool answered_ = false;
};

using PendingSave = PendingCall<Result<void>>;
using PendingLoad = PendingCall<std::string>;

// libsecret keeps one connection to the Secret Service for the whole program,
// with a session opened with the daemon that answered first. When that daemon
// goes away (killed, crashed, restarted with the desktop), every later call on
// the old connection fails even once a new daemon runs, so after a failure the
// connection is dropped and the next call opens a fresh one.
void forget_secret_service(const GError* error) {
    if (error != nullptr && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        secret_service_disconnect();
    }
}

std::string timeout_message() {
    return "Secret Service did not answer within " +
           std::to_string(SecretCredentialStore::kAnswerTimeout.count()) + " s";
}

void save_finished_cb(GObject* /*source*/, GAsyncResult* result, gpointer user_data) {
    std::unique_ptr<PendingSave> pending(static_cast<PendingSave*>(user_data));
    g_autoptr(GError) error = nullptr;
    if (secret_password_store_finish(result, &error)) {
        pending->answer(Result<void>());
    } else {
        forget_secret_service(error);
        pending->answer(
            Error{error != nullptr ? error->message : "Secret Service refused the password"});
    }
}

void load_finished_cb(GObject* /*source*/, GAsyncResult* result, gpointer user_data) {
    std::unique_ptr<PendingLoad> pending(static_cast<PendingLoad*>(user_data));
    g_autoptr(GError) error = nullptr;
    std::unique_ptr<gchar, SecretPasswordFree> password(
        secret_password_lookup_finish(result, &error));
    if (error != nullptr && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        // The message comes from the keyring and never contains the secret.
        g_message("credential store: reading the password failed: %s", error->message);
    }
    forget_secret_service(error);
    pending->answer(password ? std::string(password.get()) : std::string());
}

}  // namespace

std::unique_ptr<SecretCredentialStore> SecretCredentialStore::create() {
    return std::unique_ptr<SecretCredentialStore>(new SecretCredentialStore());
}

void SecretCredentialStore::save(std::string password, std::function<void(Result<void>)> done) {
    auto pending = std::make_unique<PendingSave>(std::move(done), Error{timeout_message()});
    g_autoptr(GHashTable) attributes = new_item_attributes();
    GCancellable* cancellable = pending->cancellable();
    // The default collection (the login keyring) is on disk; the session
    // collection would lose the password when the daemon stops.
    secret_password_storev(password_schema(), attributes, SECRET_COLLECTION_DEFAULT, kItemLabel,
                           password.c_str(), cancellable, save_finished_cb, pending.release());
}

void SecretCredentialStore::load(std::function<void(std::string)> done) {
    auto pending = std::make_unique<PendingLoad>(std::move(done), std::string());
    g_autoptr(GHashTable) attributes = new_item_attributes();
    GCancellable* cancellable = pending->cancellable();
    secret_password_lookupv(password_schema(), attributes, cancellable, load_finished_cb,
                            pending.release());
}

}  // namespace vorlane::gtk
