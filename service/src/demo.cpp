/*
 * Sets up the demo account and keeps made-up visits moving through waiting, triage, consultation
 * and an end state. Visits live only in storage: each step loads them afresh, gathers the events
 * possible now, applies one picked by weight, writes the result and then clears old finished
 * visits. Between steps the simulator itself carries just its random engine, so the same seed
 * repeats a day only if the stored records and the order of calls are also the same. The account
 * has to exist first, because the simulator works on its id. The run loop then calls the step at a
 * steady pace until stop is requested.
 */
#include "demo.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <ctime>
#include <exception>
#include <mutex>

#include "accounts.hpp"

namespace vorlane::service {

namespace {

// Each first name must be free of spaces: new_arrival takes everything from the first space
// onwards as the surnames. Length and order matter too, since a seeded draw is an index into this
// list.
constexpr std::array<std::string_view, 40> kFirstNames = {
    "Maria",    "José",    "Ana",       "João",   "Francisca",  "Antônio",  "Antônia",  "Francisco",
    "Adriana",  "Carlos",  "Juliana",   "Paulo",  "Márcia",     "Pedro",    "Fernanda", "Lucas",
    "Patrícia", "Luiz",    "Aline",     "Marcos", "Sandra",     "Luís",     "Camila",   "Gabriel",
    "Amanda",   "Rafael",  "Bruna",     "Daniel", "Jéssica",    "Marcelo",  "Letícia",  "Bruno",
    "Raimunda", "Eduardo", "Conceição", "Felipe", "Sebastiana", "Raimundo", "Vitória",  "Benedito"};

constexpr std::array<std::string_view, 30> kSurnames = {
    "da Silva", "dos Santos", "Oliveira", "Souza",   "Rodrigues",  "Ferreira",
    "Alves",    "Pereira",    "Lima",     "Gomes",   "Costa",      "Ribeiro",
    "Martins",  "Carvalho",   "Almeida",  "Lopes",   "Soares",     "Fernandes",
    "Vieira",   "Barbosa",    "Rocha",    "Dias",    "Nascimento", "Andrade",
    "Moreira",  "Nunes",      "Marques",  "Machado", "Mendes",     "Araújo"};

// Some patients are registered with a social name, which the panel calls them by. Which ones is
// decided by the visit's id, so that the random draws of a seeded day stay the same.
constexpr std::array<std::string_view, 6> kSocialFirstNames = {"Luana", "Davi",    "Bianca",
                                                               "Théo",  "Valéria", "Samuel"};
// Ids divisible by this get a social name, so the first demo id, 1001 = 7 * 143, has one.
constexpr std::int64_t kOneSocialNameIn = 7;

// A higher priority is called to consultation sooner; weight only sets how often the class is
// drawn. The weights below add up to 10, so ALTA comes up about once in ten arrivals.
struct RiskClass {
    std::string_view name;
    int priority;
    int weight;
};
// Most people in a primary-care waiting room are low risk.
constexpr std::array<RiskClass, 4> kRiskClasses = {
    {{"ALTA", 10, 1}, {"INTERMEDIÁRIA", 8, 3}, {"BAIXA", 5, 4}, {"NÃO CLASSIFICADO", 0, 2}}};

// The member has to be called weight, as in RiskClass, because weighted_choice reads it by that
// name. The weights below sum to 31, which gives CRM 6 chances in 31.
struct ServiceCode {
    std::string_view code;
    int weight;
};
// Kinds of consultation by professional council or service, weighted towards
// the doctors and nurses that see most patients.
constexpr std::array<ServiceCode, 16> kServiceCodes = {{{"CRM", 6},
                                                        {"MED", 4},
                                                        {"COREN", 5},
                                                        {"ENF", 3},
                                                        {"CFO", 2},
                                                        {"ODO", 1},
                                                        {"CRP", 1},
                                                        {"PSI", 1},
                                                        {"CRF", 1},
                                                        {"FAR", 1},
                                                        {"CRN", 1},
                                                        {"NUT", 1},
                                                        {"CREFITO", 1},
                                                        {"FIS", 1},
                                                        {"CRESS", 1},
                                                        {"SER", 1}}};

// How busy the simulated units get.
constexpr std::size_t kMostActivePerUnit = 10;
// Room limits only hold back new calls. Visits already stored above a limit stay where they are
// until they move on.
constexpr std::size_t kTriageRoomsPerUnit = 1;
constexpr std::size_t kConsultingRoomsPerUnit = 2;
// Finished visits stay listed for a while (as a reception system's day list
// would) before being cleared away, so the stored list stays small.
constexpr std::size_t kFinishedKept = 8;
// Used only while no stored visit has an id this high; otherwise numbering continues from the
// largest stored id plus one.
constexpr std::int64_t kFirstDemoId = 1001;
// Inclusive, and used only for the calling order. new_arrival draws its ages with its own literal
// 60, so a change here does not shift the ages.
constexpr int kAgedFrom = 60;

// Any status other than these two counts as active, including one the simulator never writes, so
// such a record takes up room in its unit.
bool is_finished(const std::string& status) {
    return status == kDone || status == kGaveUp;
}

// Reduces the roll to the range 0 to total - 1 and walks the items, taking off each weight until
// the rest falls inside one. With the risk classes, roll 25 leaves 5: past ALTA 4 remain, past
// INTERMEDIÁRIA 1 remains, and 1 < 4 picks BAIXA. The weights must add up to more than zero. The
// result refers into `items`, so the array has to outlive it.
template <std::size_t N, typename Item>
const Item& weighted_choice(const std::array<Item, N>& items, std::uint64_t roll) {
    int total = 0;
    for (const auto& item : items) {
        total += item.weight;
    }
    auto remaining = static_cast<int>(roll % static_cast<std::uint64_t>(total));
    for (const auto& item : items) {
        if (remaining < item.weight) {
            return item;
        }
        remaining -= item.weight;
    }
    // Not reached while the weights are positive, since the remainder starts below their sum; it
    // gives every path a return value.
    return items.back();
}

// Fields of records in the demo account may have been pushed by someone else
// in any shape; anything but the expected type reads as the default.
std::int64_t whole_number_field(const Json& body, const char* name) {
    const auto found = body.find(name);
    return found != body.end() && found->is_number_integer() ? found->get<std::int64_t>() : 0;
}

// A missing flag reads as false, so a waiting record without it is sent to triage before any
// consultation.
bool flag_field(const Json& body, const char* name) {
    const auto found = body.find(name);
    return found != body.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace

// What the simulator reads back from a stored record it wrote. (Its special
// members only throw where std::string and JSON allocation do.)
struct DemoSimulator::Visit {  // NOLINT(bugprone-exception-escape)
    std::string key;
    std::int64_t id = 0;
    // Repeated inside body; advance changes both together so that they agree.
    std::string status;
    std::string unit;
    bool triaged = false;
    std::int64_t priority = 0;
    std::int64_t age = 0;
    // The whole stored record, kept so that writing a visit back preserves fields the simulator
    // does not know.
    Json body;

    // The order in which the panel lists waiting patients: risk, then the
    // aged, then arrival (ids grow with arrival).
    bool called_before(const Visit& other) const {
        // Risk outranks age: priority 8 at age 30 goes before priority 5 at age 70. Between two of
        // priority 5, the one aged 70 goes before the one aged 30, and only then does the lower id
        // decide.
        if (priority != other.priority) {
            return priority > other.priority;
        }
        const bool aged = age >= kAgedFrom;
        const bool other_aged = other.age >= kAgedFrom;
        if (aged != other_aged) {
            return aged;
        }
        return id < other.id;
    }
};

const std::vector<std::string>& demo_units() {
    static const std::vector<std::string> kUnits = {"UBS Vila Nova", "UBS São João"};
    return kUnits;
}

Result<Account> prepare_demo_account(Storage& storage, const PasswordHasher& passwords,
                                     std::string_view password) {
    auto found = TRY(storage.find_account_by_user(kDemoUser));
    Account account;
    if (found.has_value()) {
        account = *found;
        // Checking first means an unchanged password is not set again at every start.
        if (!passwords.verify(account.password_hash, password)) {
            TRY(set_password(storage, passwords, kDemoUser, password));
        }
    } else {
        account = TRY(add_account(storage, passwords, kDemoUser, password));
    }
    // Runs for an existing account as well, so a unit added to the list later reaches it. This
    // relies on add_unit accepting a unit the account already has.
    for (const auto& unit : demo_units()) {
        TRY(storage.add_unit(account.id, unit));
    }
    return account;
}

// Storage is held by reference and must outlive the simulator.
DemoSimulator::DemoSimulator(Storage& storage, std::int64_t account_id,
                             std::vector<std::string> units, std::uint64_t seed, Clock now)
    : storage_(storage),
      account_id_(account_id),
      units_(std::move(units)),
      random_(seed),
      now_(std::move(now)) {}

std::string DemoSimulator::local_time_now() const {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now_());
    std::tm local{};
    // The reentrant form, because the simulator runs on a thread of its own and localtime shares
    // one static buffer. The result follows the process's time zone.
    localtime_r(&seconds, &local);
    std::array<char, 32> text{};
    const auto length = std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text.data(), length);
}

Json DemoSimulator::new_arrival(const std::string& unit, std::int64_t id) {
    // The number and order of draws in this function are part of what a seed repeats: one more or
    // one fewer shifts every later choice of the day.
    std::string name(kFirstNames[pick(kFirstNames.size())]);
    name += " ";
    name += kSurnames[pick(kSurnames.size())];
    if (pick(2) == 0) {
        name += " ";
        name += kSurnames[pick(kSurnames.size())];
    }
    // About a third of the people waiting are 60 or over, some are children.
    const auto age_group = pick(20);
    // Of 20 groups, 6 give ages 60 to 95, 3 give 0 to 12 and the other 11 give 13 to 59.
    std::int64_t age = 0;
    if (age_group < 6) {
        age = 60 + static_cast<std::int64_t>(pick(36));
    } else if (age_group < 9) {
        age = static_cast<std::int64_t>(pick(13));
    } else {
        age = 13 + static_cast<std::int64_t>(pick(47));
    }
    const RiskClass& risk = weighted_choice(kRiskClasses, random_());
    const ServiceCode& service = weighted_choice(kServiceCodes, random_());

    Json record = Json::object();
    record["id_atendimento"] = id;
    record["nome_paciente"] = name;
    if (id % kOneSocialNameIn == 0) {
        // The social first name with the same surnames.
        const auto index =
            static_cast<std::size_t>(id / kOneSocialNameIn) % kSocialFirstNames.size();
        // The part from the first space on already starts with that space, so none is added. For
        // id 1001, 1001 / 7 = 143 and 143 % 6 = 5, which picks Samuel.
        record["nome_social"] = std::string(kSocialFirstNames[index]) + name.substr(name.find(' '));
    }
    record["status_atendimento"] = kWaiting;
    record["idade"] = age;
    record["prioridade_risco"] = risk.priority;
    record["classificacao_risco"] = std::string(risk.name);
    record["dt_inicio"] = local_time_now();
    record["unidade_saude"] = unit;
    record["tipo_atendimento"] = std::string(service.code);
    record[kTriagedField] = false;
    return record;
}

Result<std::vector<DemoSimulator::Visit>> DemoSimulator::load_visits() {
    auto records = TRY(storage_.records(account_id_));
    std::vector<Visit> visits;
    for (auto& record : records) {
        const Json& body = record.body;
        const auto id = body.find("id_atendimento");
        const auto status = body.find("status_atendimento");
        const auto unit = body.find("unidade_saude");
        // Records pushed by someone else into the demo account are left alone.
        if (id == body.end() || !id->is_number_integer() || status == body.end() ||
            !status->is_string() || unit == body.end() || !unit->is_string()) {
            continue;
        }
        Visit visit;
        visit.key = record.key;
        visit.id = id->get<std::int64_t>();
        visit.status = status->get<std::string>();
        visit.unit = unit->get<std::string>();
        visit.triaged = flag_field(body, kTriagedField);
        visit.priority = whole_number_field(body, "prioridade_risco");
        visit.age = whole_number_field(body, "idade");
        // Moved last: `body` and the iterators found above all point into the record, and must not
        // be read after this.
        visit.body = std::move(record.body);
        visits.push_back(std::move(visit));
    }
    return visits;
}

Result<std::vector<DemoSimulator::Change>> DemoSimulator::fill_waiting_rooms(std::size_t per_unit) {
    const auto visits = TRY(load_visits());
    // Shared by all units, so ids stay unique across the account. Finished visits count towards
    // the maximum too.
    std::int64_t next_id = kFirstDemoId;
    for (const auto& visit : visits) {
        next_id = std::max(next_id, visit.id + 1);
    }
    std::vector<AttendanceRecord> arrivals;
    std::vector<Change> changes;
    for (const auto& unit : units_) {
        // Patients in triage or consultation count as well. With per_unit 4 and 3 unfinished
        // visits one arrival is added; with 4 or more, none.
        const auto waiting = static_cast<std::size_t>(std::count_if(
            visits.begin(), visits.end(),
            [&](const Visit& visit) { return visit.unit == unit && !is_finished(visit.status); }));
        for (std::size_t count = waiting; count < per_unit; ++count) {
            const std::int64_t id = next_id++;
            arrivals.push_back(AttendanceRecord{std::to_string(id), new_arrival(unit, id)});
            changes.push_back(Change{std::to_string(id), "", kWaiting});
        }
    }
    TRY(storage_.upsert_records(account_id_, arrivals));
    return changes;
}

Result<std::vector<DemoSimulator::Change>> DemoSimulator::step() {
    // Events keep pointers to elements of this vector, so nothing may be added to or removed from
    // it during the step. Arrivals go straight to `updated` instead.
    std::vector<Visit> visits = TRY(load_visits());

    // Every event that could happen now, with how likely it is.
    struct Event {
        int weight;
        std::function<void()> apply;
    };
    std::vector<Event> events;
    std::vector<Change> changes;
    std::vector<AttendanceRecord> updated;

    // The change is noted first, while visit.status still holds the status being left.
    const auto advance = [&](Visit& visit, const char* to, const std::function<void(Json&)>& edit) {
        changes.push_back(Change{visit.key, visit.status, to});
        visit.status = to;
        visit.body["status_atendimento"] = to;
        if (edit) {
            edit(visit.body);
        }
        updated.push_back(AttendanceRecord{visit.key, visit.body});
    };
    // Returns null when nothing matches; on a tie the visit found earlier stays chosen.
    const auto first_by = [&](const auto& wanted, const auto& better) -> Visit* {
        Visit* chosen = nullptr;
        for (auto& visit : visits) {
            if (wanted(visit) && (chosen == nullptr || better(visit, *chosen))) {
                chosen = &visit;
            }
        }
        return chosen;
    };
    const auto by_priority = [](const Visit& a, const Visit& b) { return a.called_before(b); };
    const auto by_arrival = [](const Visit& a, const Visit& b) { return a.id < b.id; };

    std::int64_t next_id = kFirstDemoId;
    for (const auto& visit : visits) {
        next_id = std::max(next_id, visit.id + 1);
    }

    for (const auto& unit : units_) {
        const auto in_unit = [&](const char* status) {
            return static_cast<std::size_t>(std::count_if(
                visits.begin(), visits.end(),
                [&](const Visit& visit) { return visit.unit == unit && visit.status == status; }));
        };
        const std::size_t active = static_cast<std::size_t>(std::count_if(
            visits.begin(), visits.end(),
            [&](const Visit& visit) { return visit.unit == unit && !is_finished(visit.status); }));
        const std::size_t waiting = in_unit(kWaiting);

        if (active < kMostActivePerUnit) {
            // Arrivals are likelier while fewer than 3 are waiting. The id is taken inside the
            // closure, so an arrival that is offered but not picked uses up no number.
            events.push_back(
                {waiting < 3 ? 5 : 3, [&, unit] {
                     const std::int64_t id = next_id++;
                     updated.push_back(AttendanceRecord{std::to_string(id), new_arrival(unit, id)});
                     changes.push_back(Change{std::to_string(id), "", kWaiting});
                 }});
        }
        Visit* to_triage = first_by(
            [&](const Visit& v) { return v.unit == unit && v.status == kWaiting && !v.triaged; },
            by_arrival);
        if (to_triage != nullptr && in_unit(kInTriage) < kTriageRoomsPerUnit) {
            // The pointer is captured by value because it is local to this pass of the loop, while
            // apply runs after the loop has ended.
            events.push_back({4, [&, to_triage] { advance(*to_triage, kInTriage, nullptr); }});
        }
        // Only here does risk matter; triage takes patients in order of arrival.
        Visit* to_consult = first_by(
            [&](const Visit& v) { return v.unit == unit && v.status == kWaiting && v.triaged; },
            by_priority);
        if (to_consult != nullptr && in_unit(kInConsultation) < kConsultingRoomsPerUnit) {
            events.push_back(
                {4, [&, to_consult] { advance(*to_consult, kInConsultation, nullptr); }});
        }
    }
    if (Visit* triaged =
            first_by([](const Visit& v) { return v.status == kInTriage; }, by_arrival)) {
        // Back to waiting with the flag set, which makes the visit a candidate for consultation
        // and keeps it from being triaged again. Unlike the calls above, this event and the two
        // below are offered once for all units together.
        events.push_back({4, [&, triaged] {
                              advance(*triaged, kWaiting,
                                      [](Json& body) { body[kTriagedField] = true; });
                          }});
    }
    if (Visit* seen =
            first_by([](const Visit& v) { return v.status == kInConsultation; }, by_arrival)) {
        events.push_back({3, [&, seen] { advance(*seen, kDone, nullptr); }});
    }
    // May be the same visit as one due for triage or consultation; that is harmless because one
    // event at most is applied.
    if (Visit* tired = first_by([](const Visit& v) { return v.status == kWaiting; }, by_arrival)) {
        // Now and then the one who has waited longest gives up.
        events.push_back({1, [&, tired] { advance(*tired, kGaveUp, nullptr); }});
    }

    int total = 0;
    for (const auto& event : events) {
        total += event.weight;
    }
    // Without any event the total is 0, and pick would divide by zero.
    if (total > 0) {
        auto roll = static_cast<int>(pick(static_cast<std::uint64_t>(total)));
        // Same walk as weighted_choice. With both units empty there are two arrivals of weight 5;
        // a roll of 7 passes the first, leaving 2, and picks the second.
        for (const auto& event : events) {
            if (roll < event.weight) {
                event.apply();
                break;
            }
            roll -= event.weight;
        }
    }
    // Has to come before the removal below: a visit that finishes in this step can also be among
    // those cleared, and writing it afterwards would bring it back.
    TRY(storage_.upsert_records(account_id_, updated));

    // Clear away the oldest finished visits beyond the few kept. The newest
    // visit is never among them, so the next id keeps growing across restarts
    // and the panel never sees an id it has already announced.
    std::vector<const Visit*> finished;
    for (const auto& visit : visits) {
        if (is_finished(visit.status)) {
            finished.push_back(&visit);
        }
    }
    if (finished.size() > kFinishedKept) {
        std::sort(finished.begin(), finished.end(),
                  [](const Visit* a, const Visit* b) { return a->id < b->id; });
        std::vector<std::string> old_keys;
        // With 10 finished and 8 kept, indexes 0 and 1 are considered, the two lowest ids.
        for (std::size_t index = 0; index + kFinishedKept < finished.size(); ++index) {
            // Spares the highest id in use: when next_id is 1012, visit 1011 fails 1012 < 1012 and
            // stays.
            if (finished[index]->id + 1 < next_id) {
                old_keys.push_back(finished[index]->key);
                changes.push_back(Change{finished[index]->key, finished[index]->status, ""});
            }
        }
        TRY(storage_.remove_records(account_id_, old_keys));
    }
    return changes;
}

void run_demo_simulator(DemoSimulator& simulator, std::chrono::duration<double> pace,
                        const std::stop_token& stop,
                        const std::function<void(std::string_view)>& log) {
    // Local and shared with no one; the wait needs a lock, and only the stop token or the timeout
    // ends it.
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The wait comes first, so the first step happens one pace after the start, and the time a
    // step takes adds to the interval.
    while (!stop.stop_requested()) {
        // Returns early, with stop requested, when the service shuts down.
        if (wake.wait_for(lock, stop, pace, [] { return false; })) {
            break;
        }
        // The predicate is constantly false, so the wait returns false on timeout and on stop
        // alike. This check tells them apart; without it one more step would run during shutdown.
        if (stop.stop_requested()) {
            break;
        }
        // Nothing may escape this thread: an exception here would end the
        // whole service, not just the simulation.
        try {
            if (auto stepped = simulator.step(); !stepped) {
                log("demo simulator: " + stepped.error().message);
            }
        } catch (const std::exception& exception) {
            log(std::string("demo simulator: ") + exception.what());
        }
    }
}

}  // namespace vorlane::service
