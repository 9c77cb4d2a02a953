// vorlane-embed: the build's code generator. It turns files into C++ sources
// so that nothing is read from disk when the program runs.
//
//   vorlane-embed assets --out F.cpp --function ns::name --dir DIR [--entry KEY=FILE]...
//                        [--encoding brotli|stored]
//       Every file under DIR (key "/" + relative path, forward slashes) plus the
//       extra entries (an extra entry replaces a DIR entry with the same key),
//       each compressed whole with Brotli at best quality (or, with
//       "--encoding stored", for a program built without a Brotli decoder,
//       kept as it is), as a static table returned by `AssetSetView ns::name()`.
//   vorlane-embed text --out F.cpp --header F.hpp --namespace NS [--entry NAME=FILE]...
//       Each file's text as `std::string_view NS::NAME()`.
//   vorlane-embed icon --out F.cpp [--ico FILE]
//       The first image of FILE (16 x 16 RGBA) as `vorlane::default_window_icon()`;
//       without --ico a plain stand-in icon.
//   vorlane-embed stage-html --in FILE --out FILE --marker TEXT --value TEXT
//       Copies FILE, replacing the JavaScript string literal right after the
//       one occurrence of TEXT by VALUE as a JSON string.

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ico.hpp"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void fail(const std::string& message) {
    std::cerr << "vorlane-embed: " << message << '\n';
    std::exit(1);
}

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail("cannot read " + path.string());
    }
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes only when the content changed, so dependent objects are not rebuilt
// for nothing.
void write_file(const fs::path& path, const std::string& content) {
    std::ifstream existing(path, std::ios::binary);
    if (existing) {
        std::string old((std::istreambuf_iterator<char>(existing)),
                        std::istreambuf_iterator<char>());
        if (old == content) {
            return;
        }
    }
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) {
        fail("cannot write " + path.string());
    }
}

struct Arguments {
    std::map<std::string, std::string> single;
    std::vector<std::pair<std::string, std::string>> entries;  // --entry NAME=FILE
};

Arguments parse_arguments(int argc, char** argv) {
    Arguments arguments;
    for (int i = 2; i < argc; ++i) {
        std::string flag = argv[i];
        if (flag.rfind("--", 0) != 0 || i + 1 >= argc) {
            fail("bad argument " + flag);
        }
        std::string value = argv[++i];
        if (flag == "--entry") {
            auto equals = value.find('=');
            if (equals == std::string::npos || equals == 0) {
                fail("--entry needs NAME=FILE, got " + value);
            }
            arguments.entries.emplace_back(value.substr(0, equals), value.substr(equals + 1));
        } else {
            arguments.single[flag.substr(2)] = value;
        }
    }
    return arguments;
}

std::string required(const Arguments& arguments, const std::string& name) {
    auto found = arguments.single.find(name);
    if (found == arguments.single.end()) {
        fail("missing --" + name);
    }
    return found->second;
}

std::string byte_array(const std::string& name, const Bytes& bytes) {
    std::ostringstream out;
    out << "constexpr std::uint8_t " << name << "[" << std::max<std::size_t>(bytes.size(), 1)
        << "] = {";
    static const char* const kHex = "0123456789abcdef";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 24 == 0) {
            out << "\n    ";
        }
        out << "0x" << kHex[bytes[i] >> 4] << kHex[bytes[i] & 15] << ',';
    }
    if (bytes.empty()) {
        out << "0";
    }
    out << "\n};\n";
    return out.str();
}

// "a::b::name" -> {"a::b", "name"}
std::pair<std::string, std::string> split_qualified(const std::string& qualified) {
    auto last = qualified.rfind("::");
    if (last == std::string::npos) {
        return {"", qualified};
    }
    return {qualified.substr(0, last), qualified.substr(last + 2)};
}

std::string escape_cpp_string(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
            auto byte = static_cast<unsigned char>(c);
            // Octal escapes never swallow a following digit the way \x does.
            out += '\\';
            out += static_cast<char>('0' + ((byte >> 6) & 7));
            out += static_cast<char>('0' + ((byte >> 3) & 7));
            out += static_cast<char>('0' + (byte & 7));
        } else {
            out += c;
        }
    }
    return out;
}

Bytes brotli_compress(const Bytes& input) {
    std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
    if (size == 0) {
        size = input.size() + 1024;
    }
    Bytes output(size);
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC,
                               input.size(), input.data(), &size, output.data())) {
        fail("Brotli compression failed");
    }
    output.resize(size);

    // Check the round trip here rather than find out in the running panel.
    Bytes check(input.size());
    std::size_t decoded = check.size();
    if (BrotliDecoderDecompress(output.size(), output.data(), &decoded, check.data()) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != input.size() || check != input) {
        fail("Brotli round trip failed");
    }
    return output;
}

int embed_assets(const Arguments& arguments) {
    const fs::path out = required(arguments, "out");
    const auto [name_space, function] = split_qualified(required(arguments, "function"));
    std::map<std::string, fs::path> files;  // sorted by key
    bool stored = false;
    if (auto encoding = arguments.single.find("encoding"); encoding != arguments.single.end()) {
        if (encoding->second != "brotli" && encoding->second != "stored") {
            fail("unknown asset encoding " + encoding->second);
        }
        stored = encoding->second == "stored";
    }

    if (auto dir = arguments.single.find("dir"); dir != arguments.single.end()) {
        const fs::path root = dir->second;
        if (!fs::is_directory(root)) {
            fail("page directory " + root.string() + " does not exist");
        }
        for (const auto& item : fs::recursive_directory_iterator(root)) {
            if (!item.is_regular_file()) {
                continue;
            }
            files["/" + fs::relative(item.path(), root).generic_string()] = item.path();
        }
    }
    for (const auto& [key, file] : arguments.entries) {
        if (key.front() != '/') {
            fail("asset key must start with /: " + key);
        }
        files[key] = file;
    }

    std::ostringstream code;
    code << "// Generated by vorlane-embed; do not edit.\n"
         << "#include <cstdint>\n#include \"asset_set.hpp\"\n\n"
         << "namespace {\n\n";
    std::size_t index = 0;
    for (const auto& [key, file] : files) {
        code << "// " << key << " (" << fs::file_size(file) << " bytes)\n"
             << byte_array("kAsset" + std::to_string(index++),
                           stored ? read_file(file) : brotli_compress(read_file(file)));
    }
    code << "\nconstexpr vorlane::AssetEntry kEntries[] = {\n";
    index = 0;
    for (const auto& [key, file] : files) {
        code << "    {\"" << escape_cpp_string(key) << "\", kAsset" << index++ << "},\n";
    }
    if (files.empty()) {
        code << "    {\"\", {}},  // placeholder: an empty set has no entries\n";
    }
    code << "};\n\n}  // namespace\n\n";
    if (!name_space.empty()) {
        code << "namespace " << name_space << " {\n";
    }
    code << "vorlane::AssetSetView " << function << "();\n"
         << "vorlane::AssetSetView " << function << "() {\n"
         << "    return vorlane::AssetSetView(std::span<const vorlane::AssetEntry>(kEntries)"
         << (files.empty() ? ".first(0)" : "") << ");\n}\n";
    if (!name_space.empty()) {
        code << "}  // namespace " << name_space << "\n";
    }
    write_file(out, code.str());
    return 0;
}

int embed_text(const Arguments& arguments) {
    const fs::path out = required(arguments, "out");
    const fs::path header = required(arguments, "header");
    const std::string name_space = required(arguments, "namespace");

    std::ostringstream declarations;
    declarations << "// Generated by vorlane-embed; do not edit.\n#pragma once\n\n"
                 << "#include <string_view>\n\nnamespace " << name_space << " {\n\n";
    std::ostringstream code;
    code << "// Generated by vorlane-embed; do not edit.\n#include \"" << header.filename().string()
         << "\"\n\n#include <cstdint>\n\nnamespace " << name_space << " {\nnamespace {\n\n";
    for (const auto& [name, file] : arguments.entries) {
        Bytes bytes = read_file(file);
        if (std::find(bytes.begin(), bytes.end(), 0) != bytes.end()) {
            fail(file + " is not text (it holds a NUL byte)");
        }
        code << "// " << fs::path(file).filename().string() << "\n"
             << byte_array("k_" + name, bytes);
    }
    code << "}  // namespace\n\n";
    for (const auto& [name, file] : arguments.entries) {
        const std::size_t size = fs::file_size(file);
        declarations << "// The text of " << fs::path(file).filename().string() << ".\n"
                     << "std::string_view " << name << "();\n";
        code << "std::string_view " << name << "() {\n"
             << "    return {reinterpret_cast<const char*>(k_" << name << "), " << size
             << "};\n}\n";
    }
    declarations << "\n}  // namespace " << name_space << "\n";
    code << "\n}  // namespace " << name_space << "\n";
    write_file(header, declarations.str());
    write_file(out, code.str());
    return 0;
}

int embed_icon(const Arguments& arguments) {
    const fs::path out = required(arguments, "out");
    vorlane::tools::RgbaImage icon;
    if (auto ico = arguments.single.find("ico"); ico != arguments.single.end()) {
        auto decoded = vorlane::tools::decode_first_ico_image(read_file(ico->second));
        if (auto* reason = std::get_if<std::string>(&decoded)) {
            fail(ico->second + ": " + *reason);
        }
        icon = std::get<vorlane::tools::RgbaImage>(std::move(decoded));
    } else {
        icon = vorlane::tools::fallback_window_icon();
    }
    if (icon.width != 16 || icon.height != 16) {
        fail("the first image of the icon file is " + std::to_string(icon.width) + "x" +
             std::to_string(icon.height) + "; the default window icon must be 16x16");
    }
    std::ostringstream code;
    code << "// Generated by vorlane-embed; do not edit.\n#include <cstdint>\n"
         << "#include \"window_icon.hpp\"\n\nnamespace {\n"
         << byte_array("kRgba", icon.rgba) << "}  // namespace\n\n"
         << "namespace vorlane {\nWindowIcon default_window_icon() {\n    return WindowIcon{"
         << icon.width << ", " << icon.height << ", kRgba};\n}\n}  // namespace vorlane\n";
    write_file(out, code.str());
    return 0;
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20) {
                    static const char* const kHex = "0123456789abcdef";
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 15];
                } else if (c == '<' || c == '>') {
                    // Inside an HTML <script>, "</script>" would end the
                    // element; escaping these keeps the literal inert.
                    static const char* const kHex = "0123456789abcdef";
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 15];
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

int stage_html(const Arguments& arguments) {
    const std::string in = required(arguments, "in");
    const fs::path out = required(arguments, "out");
    const std::string marker = required(arguments, "marker");
    const std::string value = required(arguments, "value");
    Bytes bytes = read_file(in);
    std::string text(bytes.begin(), bytes.end());

    std::size_t at = text.find(marker);
    if (at == std::string::npos) {
        fail(in + " has no " + marker + " marker before the service URL literal");
    }
    if (text.find(marker, at + marker.size()) != std::string::npos) {
        fail(in + " has the " + marker + " marker more than once");
    }
    std::size_t literal = at + marker.size();
    while (literal < text.size() && (text[literal] == ' ' || text[literal] == '\t')) {
        ++literal;
    }
    if (literal >= text.size() || (text[literal] != '"' && text[literal] != '\'')) {
        fail(in + ": a string literal must follow the " + marker + " marker");
    }
    const char quote = text[literal];
    std::size_t end = literal + 1;
    while (end < text.size() && text[end] != quote && text[end] != '\n') {
        end += text[end] == '\\' ? 2 : 1;
    }
    if (end >= text.size() || text[end] != quote) {
        fail(in + ": the string literal after the " + marker + " marker is not closed");
    }
    text.replace(literal, end + 1 - literal, json_string(value));
    write_file(out, text);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fail("usage: vorlane-embed assets|text|icon|stage-html [options]");
    }
    const std::string command = argv[1];
    const Arguments arguments = parse_arguments(argc, argv);
    try {
        if (command == "assets") return embed_assets(arguments);
        if (command == "text") return embed_text(arguments);
        if (command == "icon") return embed_icon(arguments);
        if (command == "stage-html") return stage_html(arguments);
    } catch (const std::exception& error) {
        fail(error.what());
    }
    fail("unknown command " + command);
}
