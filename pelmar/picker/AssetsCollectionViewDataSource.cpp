/*
 * Supplies the asset grid's cells from a fetch result. cellForItem picks a video or plain cell by
 * media type, then sets its selection, accessibility, settings, thumbnail and badge number from
 * the store. loadImage cancels the cell's earlier request, kept in its tag, and numbers each load
 * so that late answers are dropped. prefetchItems caches ahead at the same size, and changing the
 * fetch result or the size stops all caching. Settings must be set before cells are requested,
 * since loadImage reads them.
 */
#include "pelmar/picker/AssetsCollectionViewDataSource.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "pelmar/picker/AssetCollectionViewCell.h"
#include "pelmar/picker/internal/Animations.h"
#include "pelmar/platform/ui/Image.h"

namespace pelmar {

std::string formatDuration(double seconds) {
    // Non-positive and NaN inputs give 0. 65.4 s rounds to 65 and prints "1:05", 59.6 s becomes
    // "1:00", and 3725 s becomes "62:05".
    const long long total = seconds > 0 ? std::llround(seconds) : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    return text;
}

AssetsCollectionViewDataSource::AssetsCollectionViewDataSource(
        photos::FetchResult<photos::Asset> fetchResult,
        std::shared_ptr<AssetStore> store,
        std::shared_ptr<photos::ImageManager> imageManager)
    : fetchResult_(std::move(fetchResult)),
      imageManager_(imageManager ? std::move(imageManager)
                                 : std::make_shared<photos::ImageManager>()),
      store_(std::move(store)) {}

void AssetsCollectionViewDataSource::registerCellIdentifiers(ui::CollectionView* collectionView) {
    if (!collectionView) {
        return;
    }
    collectionView->registerCell(kAssetCell,
                                 [] { return std::make_shared<AssetCollectionViewCell>(); });
    collectionView->registerCell(kVideoCell,
                                 [] { return std::make_shared<VideoCollectionViewCell>(); });
}

void AssetsCollectionViewDataSource::setFetchResult(photos::FetchResult<photos::Asset> result) {
    fetchResult_ = std::move(result);
    // The cached thumbnails belong to the old assets, or to the old size in setImageSize.
    imageManager_->stopCachingImagesForAllAssets();
}

void AssetsCollectionViewDataSource::setImageSize(photos::PixelSize size) {
    imageSize_ = size;
    imageManager_->stopCachingImagesForAllAssets();
}

int AssetsCollectionViewDataSource::numberOfItems(ui::CollectionView&, int) {
    return static_cast<int>(fetchResult_.count());
}

std::shared_ptr<ui::ItemCell> AssetsCollectionViewDataSource::cellForItem(
        ui::CollectionView& collection, ui::IndexPath path) {
    // The path must lie within the fetch result; no bounds check is made here.
    const auto& asset = fetchResult_.objectAt(static_cast<std::size_t>(path.item));
    std::shared_ptr<AssetCollectionViewCell> cell;
    // Inside this block the cell's selection change takes the no-animation branch, so badges
    // switch at once.
    picker::internal::performWithoutAnimation([&] {
        if (asset->mediaType() == photos::AssetMediaType::Video) {
            // The static cast depends on registerCellIdentifiers mapping kVideoCell to
            // VideoCollectionViewCell.
            auto video = std::static_pointer_cast<VideoCollectionViewCell>(
                    collection.dequeueReusableCell(kVideoCell));
            video->durationLabel()->setText(formatDuration(asset->duration()));
            cell = video;
        } else {
            cell = std::static_pointer_cast<AssetCollectionViewCell>(
                    collection.dequeueReusableCell(kAssetCell));
        }
        // The collection's selection, here rather than when the collection view takes the cell:
        // a selected cell scrolling into view shows its badge at once, without the tap's bounce.
        const auto selected = collection.indexPathsForSelectedItems();
        cell->setSelected(std::find(selected.begin(), selected.end(), path) != selected.end());
    });
    // Numbered from 1: item 0 reads "Photo 1".
    cell->setAccessibilityIdentifier("Photo " + std::to_string(path.item + 1));
    cell->setAccessibilityTraits(AssetCollectionViewCell::AccessibilityTraits::Button);
    cell->setIsAccessibilityElement(true);
    cell->setSettings(settings_);
    loadImage(asset, *cell);
    // An asset missing from the store gives nullopt, which clears any number left on the cell.
    cell->setSelectionIndex(store_->index(*asset));
    return cell;
}

void AssetsCollectionViewDataSource::loadImage(const photos::AssetPtr& asset,
                                               AssetCollectionViewCell& cell) {
    // A tag of 0 means no request is outstanding; any other value is the id of the previous
    // request.
    if (cell.tag() != 0) {
        imageManager_->cancelImageRequest(cell.tag());
    }
    const photos::ImageRequestOptions options = settings_->fetch()->preview()->photoOptions();
    // The cell is marked before the request: a synchronous request answers before it returns.
    const uint64_t load = ++lastThumbnailLoad_;
    cell.setThumbnailLoad(load);
    auto weakCell = std::weak_ptr<ui::View>(cell.shared_from_this());
    cell.setTag(imageManager_->requestImage(
            asset, imageSize_, photos::ImageContentMode::AspectFill, options,
            [weakCell, load](std::shared_ptr<image::Bitmap> bitmap,
                             const photos::ImageResultInfo&) {
                auto shown = std::static_pointer_cast<AssetCollectionViewCell>(weakCell.lock());
                // A reused cell shows only the answer to its latest load.
                if (!bitmap || !shown || shown->thumbnailLoad() != load) {
                    return;
                }
                shown->imageView()->setImage(ui::Image::fromBitmap(std::move(bitmap)));
            }));
}

void AssetsCollectionViewDataSource::prefetchItems(const std::vector<ui::IndexPath>& paths) {
    std::vector<photos::AssetPtr> assets;
    for (const auto& path : paths) {
        // Paths with negative or too-large items are skipped rather than passed to objectAt.
        if (path.item >= 0 && static_cast<std::size_t>(path.item) < fetchResult_.count()) {
            assets.push_back(fetchResult_.objectAt(static_cast<std::size_t>(path.item)));
        }
    }
    imageManager_->startCachingImages(assets, imageSize_, photos::ImageContentMode::AspectFill);
}

}  // namespace pelmar
