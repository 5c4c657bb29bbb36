/*
 * Checks the defaults a fresh Settings builds and the asset predicate built from each combination
 * of media types and maximum duration. Also checks that asset options are frozen at their first
 * read, the cells-per-row rule for each pair of size classes, and the stroke colour and resize
 * helpers.
 */
#include "pelmar/picker/Settings.h"

#include <gtest/gtest.h>

#include <limits>

namespace pelmar {
namespace {

using MediaTypes = Settings::Fetch::Assets::MediaTypes;
using Arguments = std::vector<photos::Predicate::Argument>;

TEST(SettingsTest, AFreshSettingsReadsItsDefaults) {
    Settings s;
    // Each getter is the first read here, so each result is the built default.
    EXPECT_EQ(s.selection()->max(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(s.selection()->min(), 1);
    EXPECT_FALSE(s.selection()->unselectOnReachingMax());
    EXPECT_EQ(s.theme()->selectionStyle(), Settings::SelectionStyle::Checked);
    EXPECT_EQ(s.theme()->selectionStrokeColor(), ui::Color::white());
    EXPECT_EQ(s.theme()->dropDownBackgroundColor(), ui::Color::clear());
    EXPECT_EQ(s.theme()->previewTitleAttributes().font.size, 16);
    EXPECT_EQ(s.theme()->previewSubtitleAttributes().font.size, 12);
    EXPECT_EQ(s.theme()->albumTitleAttributes().font.size, 18);
    EXPECT_EQ(s.list()->spacing(), 2.0);
    EXPECT_TRUE(s.preview()->enabled());
    EXPECT_TRUE(s.dismiss()->enabled());
    EXPECT_FALSE(s.dismiss()->allowSwipe());
    EXPECT_EQ(s.fetch()->assets()->supportedMediaTypes(), std::set{MediaTypes::Image});
    EXPECT_EQ(s.fetch()->assets()->maxDuration(), 0.0f);
    EXPECT_TRUE(s.fetch()->preview()->photoOptions().networkAccessAllowed);
    EXPECT_TRUE(s.fetch()->preview()->videoOptions().networkAccessAllowed);
    // Live photos: network access and nothing else, so the quick first picture comes.
    const auto live = s.fetch()->preview()->livePhotoOptions();
    EXPECT_TRUE(live.networkAccessAllowed);
    // livePhotoOptions never sets deliveryMode, so this checks the value LivePhotoRequestOptions
    // itself starts with.
    EXPECT_EQ(live.deliveryMode, photos::ImageDeliveryMode::Opportunistic);
    EXPECT_FALSE(live.progressHandler);
    // Groups are shared objects: two reads give the same one.
    EXPECT_EQ(s.theme(), s.theme());
    // A separate Settings builds its own groups through made<T>, so its theme is a different
    // object.
    EXPECT_NE(Settings().theme(), s.theme());
    EXPECT_EQ(Settings::shared(), Settings::shared());
}

TEST(SettingsTest, AssetOptionsFollowTheMediaTypesAndMaximumDuration) {
    struct Case {
        const char* name;
        std::set<MediaTypes> types;
        float maxDuration;
        const char* format;
        Arguments arguments;
    };

    // VideoUnlimited and BothNegative show that a limit of 0 or below drops the duration clause.
    // ImagesIgnoreTheLimit shows that a limit without video is ignored. Nothing shows that an
    // empty set still yields an IN predicate with an empty list.
    const Case cases[] = {
            {"Default", {MediaTypes::Image}, 0, "mediaType IN %@", {std::vector<int64_t>{1}}},
            {"VideoUpTo30",
             {MediaTypes::Video},
             30,
             "mediaType = %d AND duration <= %f",
             {int64_t{2}, 30.0}},
            {"VideoUnlimited",
             {MediaTypes::Video},
             0,
             "mediaType IN %@",
             {std::vector<int64_t>{2}}},
            {"BothUpTo30",
             {MediaTypes::Image, MediaTypes::Video},
             30,
             "mediaType = %d OR mediaType = %d AND duration <= %f",
             {int64_t{1}, int64_t{2}, 30.0}},
            {"BothNegative",
             {MediaTypes::Image, MediaTypes::Video},
             -5,
             "mediaType IN %@",
             {std::vector<int64_t>{1, 2}}},
            {"ImagesIgnoreTheLimit",
             {MediaTypes::Image},
             30,
             "mediaType IN %@",
             {std::vector<int64_t>{1}}},
            {"Nothing", {}, 30, "mediaType IN %@", {std::vector<int64_t>{}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Settings per case, because options are built once per Assets object; a shared one
        // would keep the first case's predicate.
        Settings s;
        s.fetch()->assets()->setSupportedMediaTypes(c.types);
        // Both setters run before the first options() read. Reversing that order would test the
        // defaults instead.
        s.fetch()->assets()->setMaxDuration(c.maxDuration);
        const auto options = s.fetch()->assets()->options();
        ASSERT_TRUE(options->predicate);
        EXPECT_EQ(options->predicate->format(), c.format);
        EXPECT_EQ(options->predicate->arguments(), c.arguments);
        EXPECT_EQ(options->sortDescriptors,
                  (std::vector<photos::SortDescriptor>{
                          {"mediaType", false}, {"duration", true}, {"creationDate", false}}));
        // options() never sets fetchLimit, so this checks that it keeps the value FetchOptions
        // starts with.
        EXPECT_EQ(options->fetchLimit, 0u);
    }
}

TEST(SettingsTest, AssetOptionsAreBuiltOnceAtTheFirstRead) {
    Settings s;
    const auto first = s.fetch()->assets()->options();
    // Types change after the first read, yet the stored object and its predicate keep the default
    // image-only argument.
    s.fetch()->assets()->setSupportedMediaTypes({MediaTypes::Video});
    EXPECT_EQ(s.fetch()->assets()->options(), first);
    EXPECT_EQ(first->predicate->arguments(), Arguments{std::vector<int64_t>{1}});
}

TEST(SettingsTest, CellsPerRowFollowsTheSizeClasses) {
    using S = UserInterfaceSizeClass;

    struct Case {
        S vertical, horizontal;
        int64_t cells;
    };

    const Case cases[] = {{S::Regular, S::Regular, 7},     {S::Compact, S::Compact, 5},
                          {S::Compact, S::Regular, 3},     {S::Regular, S::Compact, 3},
                          {S::Unspecified, S::Regular, 3}, {S::Compact, S::Unspecified, 3}};
    Settings s;
    // The rule is read once and then called for each case, since it evaluates its arguments on
    // every call.
    const auto rule = s.list()->cellsPerRow();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.vertical) << "," << int(c.horizontal));
        EXPECT_EQ(rule(c.vertical, c.horizontal), c.cells);
    }
}

TEST(SettingsTest, StrokeColorFollowsTheAppearanceAndResizeScales) {
    EXPECT_EQ(PickerColors::systemStrokeColor(UserInterfaceStyle::Dark), ui::Color::white());
    EXPECT_EQ(PickerColors::systemStrokeColor(UserInterfaceStyle::Light), ui::Color::black());
    // Both sides scale: 100 by 50 times 2 gives 200 by 100.
    EXPECT_EQ(resize({100, 50}, 2), (ui::Size{200, 100}));
}

}  // namespace
}  // namespace pelmar
