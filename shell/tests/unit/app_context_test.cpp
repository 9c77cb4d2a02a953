/*
 * Pins what is fixed in the application: the configuration, package data, icon and page scripts
 * that build_context assembles, the operations that Permissions::fixed grants, and the version
 * texts that are accepted. Expected values are written out here instead of being taken from the
 * code under test, so a deliberate change to one of them has to be repeated here. build_context
 * returns a result that may be an error, and the tests check it before they read the value. The
 * version table runs the parser and build_context on the same text, because an invalid version has
 * to make the whole build fail.
 */
#include "app_context.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace vorlane {
namespace {

TEST(AppContext, CarriesTheFixedConfiguration) {
    auto built = build_context({url_opener_plugin(true)});
    ASSERT_TRUE(built.ok()) << built.error().message;
    const AppContext& context = built.value();
    const AppConfig& config = context.config;

    EXPECT_EQ(config.identity.product_name, "vorlane");
    // The text and the parsed number are separate members, so both are checked; otherwise one
    // could be changed without the other.
    EXPECT_EQ(config.identity.version_text, "0.1.0");
    EXPECT_EQ(config.identity.version, (SemanticVersion{0, 1, 0, "", ""}));
    EXPECT_EQ(config.identity.identifier, "com.vorlane.painel");

    EXPECT_EQ(context.package.name, "vorlane");
    EXPECT_EQ(context.package.version, (SemanticVersion{0, 1, 0, "", ""}));
    EXPECT_EQ(context.package.authors, "you");
    EXPECT_FALSE(context.package.description.empty());
    // The description has to stay on a single line.
    EXPECT_EQ(context.package.description.find('\n'), std::string::npos);

    ASSERT_EQ(config.windows.size(), 1u);
    const WindowConfig* main = config.window("main");
    // Ends the test when the window is missing, since the checks below read through this pointer.
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(main->create_at_start);
    EXPECT_EQ(main->page, "index.html");
    EXPECT_EQ(main->title, "Painel de Chamadas");
    EXPECT_EQ(main->width, 1280.0);
    EXPECT_EQ(main->height, 720.0);
    EXPECT_TRUE(main->centered);
    // A group expected to be off is joined with ||, so a single member that is set fails the
    // check. The failure message then tells that one of them is set, but not which.
    EXPECT_FALSE(main->x || main->y || main->min_width || main->min_height || main->max_width ||
                 main->max_height);
    EXPECT_FALSE(main->prevent_overflow);
    EXPECT_TRUE(main->fullscreen);
    EXPECT_FALSE(main->maximized);
    EXPECT_FALSE(main->decorations);
    // A group expected to be on is joined with && for the same reason: one false flag is enough to
    // fail.
    EXPECT_TRUE(main->resizable && main->maximizable && main->minimizable && main->closable);
    EXPECT_TRUE(main->visible && main->focus && main->focusable);
    EXPECT_FALSE(main->transparent || main->always_on_top || main->always_on_bottom ||
                 main->visible_on_all_workspaces || main->content_protected || main->skip_taskbar);
    EXPECT_TRUE(main->shadow);
    EXPECT_FALSE(main->theme || main->background_color);
    EXPECT_TRUE(main->drag_drop_enabled);
    EXPECT_FALSE(main->zoom_hotkeys_enabled || main->incognito || main->use_https_scheme ||
                 main->devtools);
    EXPECT_FALSE(main->additional_browser_args || main->user_agent || main->proxy_url ||
                 main->data_directory || main->window_classname || main->parent ||
                 main->background_throttling);
    EXPECT_FALSE(main->browser_extensions_enabled || main->javascript_disabled);

    EXPECT_EQ(config.build.page_dir, "../src");
    EXPECT_FALSE(config.build.dev_url);
    EXPECT_EQ(config.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                             "icons/128x128@2x.png",
                                                             "icons/icon.icns", "icons/icon.ico"}));
    EXPECT_FALSE(config.security.content_security_policy);
    EXPECT_TRUE(config.security.global_page_api);

    EXPECT_EQ(context.window_icon.width, 16);
    EXPECT_EQ(context.window_icon.height, 16);
    // 16 x 16 pixels with 4 bytes each (red, green, blue, alpha) make 1024 bytes.
    EXPECT_EQ(context.window_icon.rgba.size(), 1024u);
    // Assets are looked up with a leading slash, unlike the window's page, which is plain
    // "index.html".
    EXPECT_NE(context.assets.find("/index.html"), nullptr);
}

TEST(AppContext, PageScriptsFollowThePluginsLinkInterceptionOnlyWhenOn) {
    auto with = build_context({url_opener_plugin(true)});
    auto without = build_context({url_opener_plugin(false)});
    ASSERT_TRUE(with.ok() && without.ok());
    // Has to be an ASSERT, because the lines below index both elements. The order is part of the
    // check: the API script comes first, the interception script second.
    ASSERT_EQ(with.value().page_scripts.size(), 2u);
    EXPECT_EQ(with.value().page_scripts[0].name, "opener-api");
    EXPECT_THAT(std::string(with.value().page_scripts[0].source),
                testing::HasSubstr("opener:open_url"));
    EXPECT_EQ(with.value().page_scripts[1].name, "opener-link-interception");
    EXPECT_THAT(std::string(with.value().page_scripts[1].source),
                testing::HasSubstr("addEventListener('click'"));
    // Switching interception off drops one script, and the plugin still contributes the other.
    ASSERT_EQ(without.value().page_scripts.size(), 1u);
}

TEST(AppContext, TheGrantHoldsTheNinetyOperationsByGroup) {
    const Permissions permissions = Permissions::fixed();
    std::map<std::string, std::size_t> counts;
    std::set<std::string_view> names;
    for (const auto& group : permissions.granted_groups()) {
        counts[std::string(group.group)] = group.operations.size();
        for (auto name : group.operations) {
            // The colon belongs to the compared prefix, so a name from a group that merely starts
            // with the same letters does not pass.
            EXPECT_TRUE(name.starts_with(std::string(group.group) + ":")) << name;
            names.insert(name);
        }
    }
    // Comparing whole maps also catches a group that was added or removed, not just a changed
    // size.
    EXPECT_EQ(counts, (std::map<std::string, std::size_t>{{"window", 26},
                                                          {"webview", 4},
                                                          {"app", 7},
                                                          {"event", 4},
                                                          {"image", 5},
                                                          {"path", 8},
                                                          {"resources", 1},
                                                          {"menu", 22},
                                                          {"tray", 11},
                                                          {"opener", 2}}));
    // The group sizes above add up to the same number: 26+4+7+4+5+8+1+22+11+2 = 90. A name listed
    // twice would still count in its group's size but only once in this set, giving 89.
    EXPECT_EQ(names.size(), 90u);  // no name twice
    EXPECT_EQ(permissions.opener_scope(),
              (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

struct VersionCase {
    const char* text;
    bool valid;
    // GoogleTest finds this function by argument-dependent lookup and prints the version text for
    // a row, instead of the bytes of the struct.
    friend void PrintTo(const VersionCase& row, std::ostream* out) { *out << row.text; }
};

class VersionText : public testing::TestWithParam<VersionCase> {};

TEST_P(VersionText, IsReadAsASemanticVersion) {
    auto parsed = parse_semantic_version(GetParam().text);
    EXPECT_EQ(parsed.ok(), GetParam().valid);
    if (parsed.ok()) {
        // Formatting the parsed value has to give back the very same text, which shows that
        // pre-release and build parts such as "-beta+exp.sha.5114f85" are not lost.
        EXPECT_EQ(to_string(parsed.value()), GetParam().text);
    }
    // Only the version text is replaced and there are no plugins, so the outcome of the build
    // depends on this text alone.
    auto built = build_context({}, ContextSources{.version_text = GetParam().text});
    EXPECT_EQ(built.ok(), GetParam().valid);
}

// A leading zero is refused in a number ("01.1.0") and in a numeric pre-release part ("0.1.0-01"),
// while a single "0" is fine ("1.0.0-0.3.7"). Empty parts are refused as well ("0.1.0-",
// "0.1.0-a..b"), as is a trailing blank. The last row has 20 nines, more than the largest unsigned
// 64-bit number (18446744073709551615), so it must be reported as invalid and not wrap around.
INSTANTIATE_TEST_SUITE_P(
    Table, VersionText,
    testing::Values(VersionCase{"0.1.0", true}, VersionCase{"10.20.30", true},
                    VersionCase{"1.0.0-alpha.1", true}, VersionCase{"1.0.0-0.3.7", true},
                    VersionCase{"1.0.0+20130313144700", true},
                    VersionCase{"1.0.0-beta+exp.sha.5114f85", true}, VersionCase{"", false},
                    VersionCase{"0.1", false}, VersionCase{"0.1.0.0", false},
                    VersionCase{"v0.1.0", false}, VersionCase{"01.1.0", false},
                    VersionCase{"0.1.0-", false}, VersionCase{"0.1.0-01", false},
                    VersionCase{"0.1.0+", false}, VersionCase{"0.1.0-a..b", false},
                    VersionCase{"0.1.0 ", false}, VersionCase{"0.-1.0", false},
                    VersionCase{"99999999999999999999.0.0", false}));

}  // namespace
}  // namespace vorlane
