#pragma once

// Demo mode: a demo account with two units and a simulator that moves made-up
// patients through a primary-care visit, so the panel has something to show
// and to announce without a reception system.

#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <stop_token>
#include <string>
#include <vector>

#include "passwords.hpp"
#include "storage.hpp"
#include "vorlane/result.hpp"

namespace vorlane::service {

inline constexpr const char* kDemoUser = "demo";
inline constexpr const char* kDemoPasswordVariable = "VORLANE_DEMO_PASSWORD";
inline constexpr const char* kDefaultDemoPassword = "demo";

// The demo units, in the order the panel offers them.
const std::vector<std::string>& demo_units();

// Creates the demo account and its units when missing, and sets its password
// to `password` when the stored one differs, so the sign-in printed at start
// is always the one that works. Safe to run at every start.
Result<Account> prepare_demo_account(Storage& storage, const PasswordHasher& passwords,
                                     std::string_view password);

// Statuses a simulated visit goes through.
inline constexpr const char* kWaiting = "AGUARDANDO";
inline constexpr const char* kInTriage = "EM ESCUTA INICIAL";
inline constexpr const char* kInConsultation = "EM ATENDIMENTO";
inline constexpr const char* kDone = "ATENDIMENTO REALIZADO";
inline constexpr const char* kGaveUp = "DESISTIU";
// Extra field the simulator carries on each record to remember that triage is
// over; the panel passes unknown fields along untouched.
inline constexpr const char* kTriagedField = "escuta_inicial_realizada";

class DemoSimulator {
  public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // One change made by a step. `from` is empty for an arrival; `to` is
    // empty when a finished record is cleared away.
    struct Change {
        std::string key;
        std::string from;
        std::string to;
    };

    DemoSimulator(Storage& storage, std::int64_t account_id, std::vector<std::string> units,
                  std::uint64_t seed, Clock now = &std::chrono::system_clock::now);

    // Brings each unit up to `per_unit` patients in the waiting room, so the
    // panel does not start empty.
    Result<std::vector<Change>> fill_waiting_rooms(std::size_t per_unit);

    // Makes one event happen (an arrival, a call, the end of a triage or a
    // consultation, a patient giving up) and clears old finished records.
    // Works from what is stored, so it carries on after a restart.
    Result<std::vector<Change>> step();

  private:
    struct Visit;

    Result<std::vector<Visit>> load_visits();
    Json new_arrival(const std::string& unit, std::int64_t id);
    std::uint64_t pick(std::uint64_t bound) { return random_() % bound; }
    std::string local_time_now() const;

    Storage& storage_;
    std::int64_t account_id_;
    std::vector<std::string> units_;
    // The raw engine output is used directly (not the standard distributions,
    // whose results vary between libraries) so a seed repeats everywhere.
    std::mt19937_64 random_;
    Clock now_;
};

// Calls step() every `pace` until stop is requested; a failed step is reported
// through `log` and the next one is tried at the usual time.
void run_demo_simulator(DemoSimulator& simulator, std::chrono::duration<double> pace,
                        const std::stop_token& stop,
                        const std::function<void(std::string_view)>& log);

}  // namespace vorlane::service
