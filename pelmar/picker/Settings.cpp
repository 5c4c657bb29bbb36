/*
 * Supplies every picker setting through getters that return a value written earlier, or else
 * build, store and return a default on that first read, each through LazyField::get. Settings
 * hands out six group objects made the same way, and Fetch nests three more. Some defaults read
 * other settings: the assets' fetch options read the media types and maximum duration, and the
 * album's fetch results read the album options. Whatever those hold at that moment is frozen into
 * the built value.
 */
#include "pelmar/picker/Settings.h"

#include <limits>

namespace pelmar {

namespace {

// Default factory for the group fields. Each call builds a new object, so two Settings never share
// a group unless the same one is passed to a setter.
template <class T>
std::shared_ptr<T> made() {
    return std::make_shared<T>();
}

}  // namespace

ui::Color Settings::Theme::backgroundColor() {
    // The default is passed as the function itself, and LazyField calls it only when nothing was
    // written.
    return backgroundColor_.get(PickerColors::systemBackgroundColor);
}

ui::Color Settings::Theme::dropDownBackgroundColor() {
    return dropDownBackgroundColor_.get(ui::Color::clear);
}

ui::Color Settings::Theme::selectionFillColor() {
    return selectionFillColor_.get(PickerColors::defaultTintColor);
}

ui::Color Settings::Theme::selectionStrokeColor() {
    return selectionStrokeColor_.get(ui::Color::white);
}

ui::Color Settings::Theme::selectionShadowColor() {
    return selectionShadowColor_.get(PickerColors::systemShadowColor);
}

Settings::SelectionStyle Settings::Theme::selectionStyle() {
    return selectionStyle_.get([] { return SelectionStyle::Checked; });
}

TextAttributes Settings::Theme::previewTitleAttributes() {
    return previewTitleAttributes_.get([] {
        return TextAttributes{ui::Font::systemFont(16), PickerColors::systemPrimaryTextColor()};
    });
}

TextAttributes Settings::Theme::previewSubtitleAttributes() {
    return previewSubtitleAttributes_.get([] {
        return TextAttributes{ui::Font::systemFont(12), PickerColors::systemSecondaryTextColor()};
    });
}

TextAttributes Settings::Theme::albumTitleAttributes() {
    return albumTitleAttributes_.get([] {
        return TextAttributes{ui::Font::systemFont(18), PickerColors::systemPrimaryTextColor()};
    });
}

int64_t Settings::Selection::max() {
    // Default is the largest int64_t value. The minimum below defaults to 1.
    return max_.get([] { return std::numeric_limits<int64_t>::max(); });
}

int64_t Settings::Selection::min() {
    return min_.get([] { return int64_t{1}; });
}

bool Settings::Selection::unselectOnReachingMax() {
    return unselectOnReachingMax_.get([] { return false; });
}

double Settings::List::spacing() {
    return spacing_.get([] { return 2.0; });
}

Settings::List::CellsPerRow Settings::List::cellsPerRow() {
    return cellsPerRow_.get([] {
        // The stored default is the rule itself, not a count, and it is evaluated on each call
        // with the given size classes. Regular/Regular gives 7 and Compact/Compact gives 5. Any
        // mixed pair, or a pair containing Unspecified, gives 3.
        return CellsPerRow([](UserInterfaceSizeClass vertical, UserInterfaceSizeClass horizontal) {
            using S = UserInterfaceSizeClass;
            if (vertical == S::Regular && horizontal == S::Regular) {
                return int64_t{7};
            }
            if (vertical == S::Compact && horizontal == S::Compact) {
                return int64_t{5};
            }
            return int64_t{3};
        });
    });
}

bool Settings::Preview::enabled() {
    return enabled_.get([] { return true; });
}

bool Settings::Dismiss::enabled() {
    return enabled_.get([] { return true; });
}

bool Settings::Dismiss::allowSwipe() {
    return allowSwipe_.get([] { return false; });
}

std::shared_ptr<photos::FetchOptions> Settings::Fetch::Album::options() {
    // Default is an empty FetchOptions, built here or by fetchResults, whichever reads it first.
    return options_.get(made<photos::FetchOptions>);
}

std::vector<photos::FetchResult<photos::AssetCollection>> Settings::Fetch::Album::fetchResults() {
    // Calls options() inside the default, so the album options are built, or the set ones used, at
    // this moment. Setting options afterwards leaves the stored results unchanged. The default
    // vector holds exactly one result, the user library smart album.
    return fetchResults_.get([this] {
        return std::vector{photos::AssetCollection::fetchAssetCollections(
                photos::AssetCollectionType::SmartAlbum,
                photos::AssetCollectionSubtype::SmartAlbumUserLibrary, options().get())};
    });
}

std::set<Settings::Fetch::Assets::MediaTypes> Settings::Fetch::Assets::supportedMediaTypes() {
    return supportedMediaTypes_.get([] { return std::set<MediaTypes>{MediaTypes::Image}; });
}

float Settings::Fetch::Assets::maxDuration() {
    // 0 by default. options() treats any value not above 0 as no duration limit.
    return maxDuration_.get([] { return 0.0f; });
}

std::shared_ptr<photos::FetchOptions> Settings::Fetch::Assets::options() {
    return options_.get([this] {
        // A new options object each time the default is built, then shared by every caller of
        // options().
        auto options = std::make_shared<photos::FetchOptions>();
        options->sortDescriptors = {
                {"mediaType", false}, {"duration", true}, {"creationDate", false}};
        // The types and limit are read once here, and later setters leave the built options as
        // they are.
        const auto types = supportedMediaTypes();
        std::vector<int64_t> numbers;
        for (MediaTypes type : types) {
            // Image maps to 1 and every other type to 2. The set iterates in enum order, so
            // {Image, Video} gives {1, 2} and the empty set gives an empty list.
            numbers.push_back(type == MediaTypes::Image ? 1 : 2);
        }
        // The float limit widens to double, so the predicate argument is a double, e.g. 30.0.
        const double limit = maxDuration();
        const bool video = types.contains(MediaTypes::Video);
        // Three branches. A positive limit with both types gives arguments 1, 2 and the limit. A
        // positive limit with video only gives arguments 2 and the limit. Anything else matches
        // the mapped numbers with IN and no duration clause: no video, a zero or negative limit,
        // or an empty set. Example: types {Video} with limit 30 takes the second branch with
        // arguments 2 and 30.0.
        if (limit > 0 && video && types.contains(MediaTypes::Image)) {
            options->predicate.emplace(
                    "mediaType = %d OR mediaType = %d AND duration <= %f",
                    std::vector<photos::Predicate::Argument>{int64_t{1}, int64_t{2}, limit});
        } else if (limit > 0 && video) {
            options->predicate.emplace("mediaType = %d AND duration <= %f",
                                       std::vector<photos::Predicate::Argument>{int64_t{2}, limit});
        } else {
            options->predicate.emplace("mediaType IN %@",
                                       std::vector<photos::Predicate::Argument>{numbers});
        }
        return options;
    });
}

photos::ImageRequestOptions Settings::Fetch::Preview::photoOptions() {
    // Only network access is set; every other field keeps what ImageRequestOptions starts with.
    return photoOptions_.get([] {
        photos::ImageRequestOptions o;
        o.networkAccessAllowed = true;
        return o;
    });
}

photos::LivePhotoRequestOptions Settings::Fetch::Preview::livePhotoOptions() {
    return livePhotoOptions_.get([] {
        // Opportunistic delivery: a quick first picture, the final one after it.
        photos::LivePhotoRequestOptions o;
        o.networkAccessAllowed = true;
        return o;
    });
}

photos::VideoRequestOptions Settings::Fetch::Preview::videoOptions() {
    return videoOptions_.get([] {
        photos::VideoRequestOptions o;
        o.networkAccessAllowed = true;
        return o;
    });
}

std::shared_ptr<Settings::Fetch::Album> Settings::Fetch::album() {
    // Fetch's groups use the same lazy pattern, so fetch()->assets() returns the same Assets
    // object on each call.
    return album_.get(made<Album>);
}

std::shared_ptr<Settings::Fetch::Assets> Settings::Fetch::assets() {
    return assets_.get(made<Assets>);
}

std::shared_ptr<Settings::Fetch::Preview> Settings::Fetch::preview() {
    return preview_.get(made<Preview>);
}

const std::shared_ptr<Settings>& Settings::shared() {
    // Every call returns the same pointer. Building Settings here builds no group; groups appear
    // on their first read.
    static const std::shared_ptr<Settings> instance = std::make_shared<Settings>();
    return instance;
}

std::shared_ptr<Settings::Theme> Settings::theme() {
    return theme_.get(made<Theme>);
}

std::shared_ptr<Settings::Selection> Settings::selection() {
    return selection_.get(made<Selection>);
}

std::shared_ptr<Settings::List> Settings::list() {
    return list_.get(made<List>);
}

std::shared_ptr<Settings::Fetch> Settings::fetch() {
    return fetch_.get(made<Fetch>);
}

std::shared_ptr<Settings::Dismiss> Settings::dismiss() {
    return dismiss_.get(made<Dismiss>);
}

// Settings::Preview holds the enabled switch. It is a different type from Fetch::Preview and is
// stored in its own field.
std::shared_ptr<Settings::Preview> Settings::preview() {
    return preview_.get(made<Preview>);
}

}  // namespace pelmar
