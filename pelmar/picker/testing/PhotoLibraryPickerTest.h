/*
 * Builds the picker fixture on the shared photo library: SetUp fills a fresh library with six
 * small JPEGs, open() presents a picker wired to a Calls recorder, and the helpers turn library
 * indices into grid items and read badges and stored selections back as those indices. Tests call
 * open() (or openOnTwoAlbums()) first, since every helper expects a picker already on screen.
 * TearDown resets the shared library so that no test sees another's assets.
 */
#pragma once

// The picker over the synthetic photo library: a fixture that opens it on a key window and
// records its delegate calls, shared by the picker's screen tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "pelmar/picker/AlbumsViewController.h"
#include "pelmar/picker/AssetCollectionViewCell.h"
#include "pelmar/picker/AssetsCollectionViewDataSource.h"
#include "pelmar/picker/ImagePickerController.h"
#include "pelmar/picker/PreviewViewController.h"
#include "pelmar/picker/SelectionView.h"
#include "pelmar/platform/av/Player.h"
#include "pelmar/platform/photos/AssetChangeRequest.h"
#include "pelmar/platform/photos/AssetCollection.h"
#include "pelmar/platform/photos/PhotoLibrary.h"
#include "pelmar/platform/photos/ReverseGeocoder.h"
#include "pelmar/platform/photos/testing/MediaFiles.h"
#include "pelmar/platform/ui/NavigationBar.h"
#include "pelmar/platform/ui/NavigationItem.h"
#include "pelmar/platform/ui/RecordingContext.h"
#include "pelmar/platform/ui/Snapshot.h"
#include "pelmar/platform/ui/Touch.h"
#include "pelmar/platform/ui/testing/Pixels.h"
#include "testing/App.h"

namespace pelmar::test {

using photos::PhotoLibrary;

// Records the picker's delegate calls as "select:<n>", "deselect:<n>" (n: the asset's index in
// the library order), "finish:<n>:...", "cancel:<n>:..." (the assets reported), "limit:<count>".
struct Calls : ImagePickerControllerDelegate {
    // Keeps the library's identifiers in library order, so an asset's position in `ids` is the
    // number the log shows for it.
    explicit Calls(std::vector<std::string> assetIds) : ids(std::move(assetIds)) {}

    // Finds the asset by linear search; an asset outside the fixture's six (one added by a test,
    // say) is logged as "?" instead of failing.
    std::string name(const photos::AssetPtr& a) const {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (ids[i] == a->localIdentifier()) {
                return std::to_string(i);
            }
        }
        return "?";
    }

    void imagePickerDidSelectAsset(ImagePickerController&, const photos::AssetPtr& a) override {
        log.push_back("select:" + name(a));
    }

    void imagePickerDidDeselectAsset(ImagePickerController&, const photos::AssetPtr& a) override {
        log.push_back("deselect:" + name(a));
    }

    // Writes the finish line with the reported assets in the order the picker hands them over, so
    // tests can check that order.
    void imagePickerDidFinishWithAssets(ImagePickerController&,
                                        const std::vector<photos::AssetPtr>& assets) override {
        log.push_back(joined("finish", assets));
    }

    void imagePickerDidCancelWithAssets(ImagePickerController&,
                                        const std::vector<photos::AssetPtr>& assets) override {
        log.push_back(joined("cancel", assets));
    }

    // `word`, then ":<n>" for each asset.
    std::string joined(std::string word, const std::vector<photos::AssetPtr>& assets) const {
        for (const auto& a : assets) {
            word += ":" + name(a);
        }
        return word;
    }

    // Logs the count the picker passes, e.g. "limit:2" for a limit of two.
    void imagePickerDidReachSelectionLimit(ImagePickerController&, int64_t n) override {
        log.push_back("limit:" + std::to_string(n));
    }

    std::vector<std::string> ids;
    // Grows for the whole test and is never cleared, so tests compare the full call history.
    std::vector<std::string> log;
};

class PhotoLibraryPickerTest : public ::testing::Test {
protected:
    // Creates the assets in order 0 to 5, with creation dates 100 to 105, and records each
    // identifier at the index the log and helpers use.
    void SetUp() override {
        auto& library = PhotoLibrary::shared();
        // Resets the library into the app's sandbox, so that each test starts with only the assets
        // added below.
        library.reset(app_.sandboxRoot() / "PhotoLibrary");
        library.setAuthorizationStatus(photos::AuthorizationStatus::Authorized);
        // Newest first in the grid: asset i shows at item 5 - i.
        for (int i = 0; i < 6; ++i) {
            // Each file is a 60x40 JPEG named p0.jpg to p5.jpg.
            const auto file = photos::test::writeJpeg(app_.sandboxRoot() / "media",
                                                      "p" + std::to_string(i) + ".jpg", 60, 40, i);
            ids_.push_back(
                    library.addAsset({.file = file, .creationDate = 100.0 + i}).localIdentifier);
        }
        // Made after the loop, because Calls copies `ids_` and needs all six identifiers.
        calls_ = std::make_shared<Calls>(ids_);
    }

    // Resets the shared singleton, so assets and albums added by one test do not leak into the
    // next.
    void TearDown() override { PhotoLibrary::shared().reset(); }

    std::shared_ptr<ImagePickerController> open(
            const std::function<void(Settings&)>& configure = nullptr,
            std::vector<photos::AssetPtr> selected = {}) {
        auto picker = ImagePickerController::create(std::move(selected));
        // Set before `configure`, so a test's configure step can still choose another selection
        // style.
        picker->settings()->theme()->setSelectionStyle(Settings::SelectionStyle::Numbered);
        if (configure) {
            configure(*picker->settings());
        }
        picker->setImagePickerDelegate(calls_);
        picker->setModalPresentationStyle(ui::ModalPresentationStyle::FullScreen);
        // Presents without animation; settle() and advance(1) below then let the picker finish
        // loading before it is returned.
        app_.root()->present(picker, false);
        app_.settle();
        app_.advance(1);
        return picker;
    }

    // Offers the user's albums beside the whole library (which alone is the default).
    static void offerUserAlbums(Settings& s) {
        // Replaces the album fetch list with two results: the user library smart album first, then
        // every regular album.
        s.fetch()->album()->setFetchResults(
                {photos::AssetCollection::fetchAssetCollections(
                         photos::AssetCollectionType::SmartAlbum,
                         photos::AssetCollectionSubtype::SmartAlbumUserLibrary),
                 photos::AssetCollection::fetchAssetCollections(
                         photos::AssetCollectionType::Album, photos::AssetCollectionSubtype::Any)});
    }

    // Opens the picker on two albums: the whole library, then "Two" (assets 0 and 1).
    std::shared_ptr<ImagePickerController> openOnTwoAlbums() {
        // The album must exist before open(), because the picker fetches its albums when it is
        // presented.
        PhotoLibrary::shared().addAlbum("Two", {ids_[0], ids_[1]});
        return open(offerUserAlbums);
    }

    // Taps the cell showing library asset `i`.
    bool tapAsset(ImagePickerController& picker, int i) {
        // Asset i is at item 5 - i, e.g. asset 0 (the oldest) is the last item, 5. Returns false
        // when there is no cell at that item.
        auto cell = picker.assetsViewController()->cellAt(5 - i);
        return cell && app_.tap(cell);
    }

    // Returns "-" for a missing or unselected cell, the NumberView's text for a numbered badge
    // (e.g. "1"), or "?" when the icon is some other view.
    std::string badge(ImagePickerController& picker, int i) {
        auto cell = picker.assetsViewController()->cellAt(5 - i);
        if (!cell || !cell->isSelected()) {
            return "-";
        }
        auto number = std::dynamic_pointer_cast<NumberView>(cell->selectionView()->icon());
        return number ? number->text() : "?";
    }

    // Names the picker's selected assets in the order selectedAssets() returns them, e.g. {"3",
    // "0"}.
    std::vector<std::string> stored(ImagePickerController& picker) {
        std::vector<std::string> out;
        for (const auto& a : picker.selectedAssets()) {
            out.push_back(calls_->name(a));
        }
        return out;
    }

    App app_;
    std::vector<std::string> ids_;
    std::shared_ptr<Calls> calls_;
};

}  // namespace pelmar::test
