#pragma once

// Rules for what callers send in: JSON documents, attendance records and
// history keys. Shared by the HTTP protocol and the administration commands,
// so records are held to the same rules whichever way they arrive.

#include <string>
#include <string_view>
#include <vector>

#include "storage.hpp"
#include "vorlane/result.hpp"

namespace vorlane::service {

// Arrays and objects nested deeper than this are refused before parsing.
// Real requests nest three or four levels; the limit keeps a hostile document
// from exhausting the stack when it is later written back out.
inline constexpr std::size_t kMaxJsonNesting = 64;

// Parses a JSON document, refusing invalid text, invalid UTF-8 and excessive
// nesting. Never throws.
Result<Json> parse_json_input(std::string_view text);

// A request from a client holds at most about this many values. A busy
// unit's day of records, the largest request a panel sends, is a few tens of
// thousands; a body of the largest size made of empty objects would be some
// 700,000, and each takes tens of bytes once parsed.
inline constexpr std::size_t kMostRequestValues = 200'000;

// Parses a client's request as parse_json_input() does, and refuses one of
// more than kMostRequestValues values before building any of it: the parsed
// tree of a request nobody has signed in for is bounded, not some twenty
// times the body.
Result<Json> parse_json_request(std::string_view text);

// Serialises a JSON value for storage or for an answer. Invalid UTF-8 cannot
// reach here through the parser, but a replacement character is still better
// than an exception if it ever did.
std::string dump_json(const Json& value);

// Adds a stored body, the text dump_json wrote, to the text of a JSON list
// being built from "[". Joining the texts gives the very bytes that parsing
// them and writing the list out would, without building a tree of every
// record on every poll. A body damaged from outside is left out, as reading
// the records leaves it out.
void append_stored_body(std::string& list, const std::string& body);

// The text form of an `id_atendimento`: a whole number's decimal digits, or a
// non-empty text as it is. Other values do not identify a visit. The panel
// builds its call keys from this same text form, so 12 and "12" are one visit.
Result<std::string> record_key(const Json& id);

// Checks a list of attendance records pushed for an account: each must be an
// object with a usable `id_atendimento` and a `unidade_saude` naming one of
// the account's units. Every field is otherwise kept exactly as sent. Either
// the whole list is accepted or the first fault is reported.
Result<std::vector<AttendanceRecord>> attendance_records_from(
    const Json& list, const std::vector<std::string>& unit_names);

// A history key is "HISTORICO_" and a unit token: upper-case ASCII letters,
// digits and underscores, as the panel builds it.
bool is_history_key(std::string_view key);

// The most call records a strip holds; the newest come first, so an upload
// with more keeps its first entries.
inline constexpr std::size_t kStripLength = 5;

}  // namespace vorlane::service
