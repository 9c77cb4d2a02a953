/*
 * Turns what callers send into checked values. A scan of the raw text measures nesting and size
 * before the parser builds a tree, and a parsed list then becomes attendance records, each with
 * its text key. Refusals come back as an Error holding a Portuguese message. Stored bodies take
 * the way out: they are joined as text into one list. Nothing is kept between calls.
 */
#include "records.hpp"

#include <algorithm>

namespace vorlane::service {

namespace {

constexpr std::string_view kHistoryPrefix = "HISTORICO_";
// Unit names are short; a key much longer than any plausible one is refused
// rather than stored.
constexpr std::size_t kMaxHistoryKeyLength = 256;
// In bytes, and only for text ids; an integer's digits never come near it.
constexpr std::size_t kMaxRecordKeyLength = 128;

// What a quick look at a JSON text tells, before anything is built from it.
struct TextShape {
    bool nesting_within_limit = true;
    // Commas and opening brackets outside strings: about the number of
    // values a parse would build, whatever their size.
    std::size_t values = 0;
};

// Stops looking once the nesting is past the limit.
TextShape shape_of(std::string_view text) {
    TextShape shape;
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        // Brackets and commas inside a string are data and must not count. The escape flag lasts
        // one character, so in "a\"[" the escaped quote does not end the string and the bracket
        // stays uncounted.
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // An estimate: [1,2,3] scores 3, one bracket and two commas, where a parse builds four
            // values.
            ++shape.values;
            if (++depth > kMaxJsonNesting) {
                shape.nesting_within_limit = false;
                return shape;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Depth is unsigned, so a stray closing bracket at depth 0 must not lower it, or it
            // would wrap to a huge number. The parser refuses such text afterwards.
            --depth;
        } else if (c == ',') {
            ++shape.values;
        }
    }
    return shape;
}

Result<Json> parse_shaped(std::string_view text, const TextShape& shape) {
    if (!shape.nesting_within_limit) {
        return Error{"JSON aninhado demais."};
    }
    // The last argument turns exceptions off; a syntax error gives a discarded value instead,
    // tested next.
    Json parsed = Json::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded()) {
        return Error{"JSON inválido."};
    }
    return parsed;
}

std::string position_of(std::size_t index) {
    return "Registro " + std::to_string(index + 1);
}

}  // namespace

Result<Json> parse_json_input(std::string_view text) {
    return parse_shaped(text, shape_of(text));
}

Result<Json> parse_json_request(std::string_view text) {
    // The text is scanned once and the same shape serves both limits. Exactly kMostRequestValues
    // still passes.
    const TextShape shape = shape_of(text);
    if (shape.values > kMostRequestValues) {
        return Error{"JSON com valores demais."};
    }
    return parse_shaped(text, shape);
}

std::string dump_json(const Json& value) {
    // An indent of -1 writes compact text on one line; append_stored_body() joins such texts as
    // they are.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void append_stored_body(std::string& list, const std::string& body) {
    if (!Json::accept(body)) {
        return;
    }
    // A list longer than its opening "[" already holds an item and needs a comma. A refused body
    // returns before this, so it leaves no stray comma. The caller adds the closing "]".
    if (list.size() > 1) {
        list += ',';
    }
    list += body;
}

Result<std::string> record_key(const Json& id) {
    // 12 gives "12", while 12.0 is a floating-point value and is refused.
    if (id.is_number_integer()) {
        return id.dump();
    }
    if (id.is_string()) {
        const auto& text = id.get_ref<const std::string&>();
        if (!text.empty() && text.size() <= kMaxRecordKeyLength) {
            return text;
        }
    }
    return Error{"id_atendimento deve ser um número inteiro ou um texto não vazio."};
}

Result<std::vector<AttendanceRecord>> attendance_records_from(
    const Json& list, const std::vector<std::string>& unit_names) {
    if (!list.is_array()) {
        return Error{"A lista de atendimentos deve ser uma lista JSON."};
    }
    std::vector<AttendanceRecord> records;
    records.reserve(list.size());
    for (std::size_t index = 0; index < list.size(); ++index) {
        const Json& record = list[index];
        if (!record.is_object()) {
            return Error{position_of(index) + ": deve ser um objeto JSON."};
        }
        const auto id = record.find("id_atendimento");
        if (id == record.end()) {
            return Error{position_of(index) + ": falta id_atendimento."};
        }
        auto key = record_key(*id);
        if (!key) {
            return Error{position_of(index) + ": " + key.error().message};
        }
        const auto unit = record.find("unidade_saude");
        // The order matters: get_ref throws on a value that is not a string, so presence and type
        // are tested first.
        if (unit == record.end() || !unit->is_string() ||
            std::find(unit_names.begin(), unit_names.end(), unit->get_ref<const std::string&>()) ==
                unit_names.end()) {
            return Error{position_of(index) +
                         ": unidade_saude deve ser uma unidade de saúde da conta."};
        }
        records.push_back(AttendanceRecord{std::move(key).value(), record});
    }
    return records;
}

bool is_history_key(std::string_view key) {
    // The length limit includes the ten-character prefix, so a unit token has at most 246
    // characters, and the bare prefix is refused.
    if (!key.starts_with(kHistoryPrefix) || key.size() == kHistoryPrefix.size() ||
        key.size() > kMaxHistoryKeyLength) {
        return false;
    }
    return std::all_of(
        key.begin() + static_cast<std::ptrdiff_t>(kHistoryPrefix.size()), key.end(),
        [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
}

}  // namespace vorlane::service
