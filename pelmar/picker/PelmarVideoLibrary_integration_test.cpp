/*
 * End-to-end tests of PelmarVideoLibrary against a local service emulator. SetUp starts the
 * emulator, points a fresh SDK instance's endpoints at it and seeds the shared photo library with
 * one generated movie. TearDown undoes these steps in reverse. Each test presents the picker in
 * the test app, then picks, cancels or hands it media info directly. It judges the result from the
 * emulator's recorded uploads, the app log, the export session's status and the MP4 output folder.
 * One table-driven test feeds hand-built view trees to scanSubviews to check how "Cancel" and
 * "Retake" labels are swapped for icons and watched afterwards.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "pelmar/core/Pelmar.h"
#include "pelmar/core/PelmarFileSelectorDelegate.h"
#include "pelmar/picker/PelmarVideoLibrary.h"
#include "pelmar/platform/av/AssetExportSession.h"
#include "pelmar/platform/av/testing/MovieProbe.h"
#include "pelmar/platform/foundation/Sandbox.h"
#include "pelmar/platform/photos/PhotoLibrary.h"
#include "pelmar/platform/photos/testing/MediaFiles.h"
#include "pelmar/platform/ui/Button.h"
#include "pelmar/platform/ui/ImagePickerLibrarySource.h"
#include "pelmar/platform/ui/Label.h"
#include "testing/App.h"
#include "testing/ServiceEmulator.h"

namespace pelmar {
namespace {

// Counts uploadCancelledByUser calls so the cancel test can check that the delegate hears of a
// cancel once, and only after the dismissal has run.
struct CancelDelegate : PelmarFileSelectorDelegate {
    void uploadCancelledByUser() override { ++cancels; }

    int cancels = 0;
};

class PelmarVideoLibraryIntegrationTest : public ::testing::Test {
protected:
    // The emulator has to be running before its base URLs are copied into the config. The photo
    // library is reset into the app's sandbox so each test sees only the one movie added below.
    void SetUp() override {
        emulator_.start();
        sdk_ = std::make_shared<Pelmar>("app-1");
        sdk_->enableDebugLogs = true;
        auto& config = sdk_->config();
        config.setServerAPIUrl(emulator_.apiBase());
        config.setCdnAPIUrl(emulator_.cdnApiBase());
        config.setDevServerApiUrl(emulator_.devApiBase());
        config.setFileServerUrl(emulator_.fileServerBase());
        photos::PhotoLibrary::shared().reset(app_.sandboxRoot() / "PhotoLibrary");
        // The numeric arguments follow the pattern used elsewhere of seconds, width and height: a
        // 2-second 640 x 480 clip. That is large enough for the low-quality export to shrink it.
        movie_ = photos::test::writeMovie(app_.sandboxRoot() / "media", "clip.mp4", 2, 640, 480,
                                          true);
        // An ASSERT in SetUp stops the test before its body runs if the asset could not be added.
        ASSERT_FALSE(photos::PhotoLibrary::shared().addAsset({.file = movie_}).error);
    }

    // Undoes SetUp in reverse: the library is emptied, the SDK is released, and only then is the
    // emulator stopped.
    void TearDown() override {
        photos::PhotoLibrary::shared().reset();
        sdk_.reset();
        emulator_.stop();
    }

    // Presents the picker animated and advances the clock a second so the presentation finishes.
    // It then returns the top screen as an ImagePickerLibraryScreen, or null when the top is some
    // other type, which callers assert on.
    std::shared_ptr<ui::ImagePickerLibraryScreen> present(
            const std::shared_ptr<PelmarVideoLibrary>& picker) {
        app_.root()->present(picker, true);
        app_.advance(1);
        return std::dynamic_pointer_cast<ui::ImagePickerLibraryScreen>(picker->topViewController());
    }

    // Folder the export writes its converted movies into. Tests compare output paths with it and
    // list it to count the files.
    std::filesystem::path mp4Folder() const {
        return foundation::Sandbox::documentsDirectory() / "MP4";
    }

    test::App app_;
    test::ServiceEmulator emulator_;
    std::shared_ptr<Pelmar> sdk_;
    std::filesystem::path movie_;
};

TEST_F(PelmarVideoLibraryIntegrationTest, PickedMovieIsConvertedUploadedAsVideoAndThePickerCloses) {
    auto picker = PelmarVideoLibrary::create(sdk_);
    auto screen = present(picker);
    ASSERT_TRUE(screen);
    // The system's "Cancel" label gave way to the icon on its button.
    ASSERT_TRUE(picker->closeButtonLabel());
    // The label keeps a blank text of five spaces and leaves the view tree. Its place under the
    // screen's cancel button goes to the 50-point-wide icon view.
    EXPECT_EQ(picker->closeButtonLabel()->text(), "     ");
    EXPECT_EQ(picker->closeButtonLabel()->superview(), nullptr);
    EXPECT_EQ(picker->closeButtonImageView()->superview(), screen->cancelButton());
    EXPECT_EQ(picker->closeButtonImageView()->frame().width, 50);

    ASSERT_TRUE(app_.tap(screen->itemButtons().at(0)));
    // Waits until the emulator has received exactly one upload. The extra second that follows lets
    // the picker's dismissal complete before presentedViewController is checked.
    ASSERT_TRUE(app_.runUntil([&] { return emulator_.uploads().size() == 1; }, 60));
    app_.advance(1);
    EXPECT_EQ(app_.root()->presentedViewController(), nullptr);
    const auto output = picker->exportSession()->outputURL();
    EXPECT_EQ(output.parent_path(), mp4Folder());
    const auto probe = av::test::MovieProbe::probe(output);
    ASSERT_TRUE(probe);
    // A longest side within the low-quality limit and a file smaller than the source show the
    // movie was re-encoded, not just copied.
    EXPECT_LE(std::max(probe->width, probe->height),
              av::AssetExportSession::kLowQualityLongestSide);
    EXPECT_LT(std::filesystem::file_size(output), std::filesystem::file_size(movie_));
    EXPECT_EQ(emulator_.uploads()[0].kind, test::MediaKind::Video);
    // The upload's size matches the exported file, so the converted movie was sent, not the
    // source.
    EXPECT_EQ(emulator_.uploads()[0].size, std::filesystem::file_size(output));
    EXPECT_TRUE(app_.logged("file " + output.string() + " captured"));
}

TEST_F(PelmarVideoLibraryIntegrationTest, TwoPicksInOneSecondGetTwoFilesAndTwoUploads) {
    // As a host app: nothing but the presentation holds the picker, and nobody holds its exports.
    auto screen = present(PelmarVideoLibrary::create(sdk_));
    ASSERT_TRUE(screen->pick(0));
    ASSERT_TRUE(screen->pick(0));
    // Dropping the test's handle leaves the presentation as the only owner. Both exports must
    // still finish and upload.
    screen.reset();
    ASSERT_TRUE(app_.runUntil([&] { return emulator_.uploads().size() == 2; }, 60));
    std::vector<std::filesystem::path> outputs;
    // Two distinct files in the folder show that picks made within the same second do not reuse
    // one output name. Each file must also have its own "captured" log line.
    for (const auto& entry : std::filesystem::directory_iterator(mp4Folder())) {
        outputs.push_back(entry.path());
        EXPECT_TRUE(app_.logged("file " + entry.path().string() + " captured"));
    }
    EXPECT_EQ(outputs.size(), 2u);
}

TEST_F(PelmarVideoLibraryIntegrationTest, AFailedExportUploadsTheSourceAndSaysWhy) {
    // A file where the output folder belongs: the export cannot write its movie.
    std::filesystem::create_directories(mp4Folder().parent_path());
    // The parent is created first because the stream will not create folders. The stream then
    // leaves a plain file at the MP4 path.
    std::ofstream(mp4Folder()) << "not a folder";
    auto picker = PelmarVideoLibrary::create(sdk_);
    auto screen = present(picker);
    ASSERT_TRUE(screen->pick(0));
    ASSERT_TRUE(app_.runUntil([&] { return emulator_.uploads().size() == 1; }, 60));
    EXPECT_EQ(picker->exportSession()->status(), av::AssetExportSession::Status::Failed);
    EXPECT_TRUE(app_.logged("Export failed: "));
    // On a failed export the source file is uploaded: its size, not a converted one, reaches the
    // emulator.
    EXPECT_EQ(emulator_.uploads()[0].size, std::filesystem::file_size(movie_));
}

TEST_F(PelmarVideoLibraryIntegrationTest, TheScanReskinsCancelAndRetakeLabelsAsTheyChange) {
    auto picker = PelmarVideoLibrary::create(sdk_);
    // Makes a 44-point-tall button of the given width; every case uses 120.
    const auto button = [](double width) {
        return std::make_shared<ui::Button>(ui::Rect{0, 0, width, 44});
    };
    // The name of the shipped icon (each load is a picture of its own).
    const auto named = [](const std::string& icon) {
        const auto image = PelmarVideoLibrary::getImageFromResource(icon);
        // A missing resource yields "missing <icon>", which cannot match a loaded name, so the
        // comparison fails readably instead of dereferencing null.
        return image ? image->name() : std::string("missing ") + icon;
    };
    const auto label = [](const std::string& text) {
        auto l = std::make_shared<ui::Label>();
        l->setText(text);
        return l;
    };

    struct Case {
        const char* name;
        // The labels, each in a button of its own (or in the plain root) in this order.
        std::vector<std::pair<std::string, bool>> labels;
        // Which label (index) ends up the close and the retake label; -1 for none.
        int close;
        // Index of the label expected to become the retake label, or -1.
        int retake;
        // Expected height of the close icon's frame. It is 0 when the label sits outside a button,
        // and then the icon is also given no superview.
        double closeIconHeight;
    };

    // In ASecondCancelReplacesTheFirst both labels read "Cancel", so both leave the tree, yet only
    // the second is kept as the close label. In ASecondRetakeIsIgnored the second "Retake" stays
    // in place.
    const Case cases[] = {
            {"CancelAndRetake", {{"Cancel", true}, {"Retake", true}}, 0, 1, 44},
            {"ASecondCancelReplacesTheFirst", {{"Cancel", true}, {"Cancel", true}}, 1, -1, 44},
            {"ASecondRetakeIsIgnored", {{"Retake", true}, {"Retake", true}}, -1, 0, 0},
            {"CancelOutsideAButton", {{"Cancel", false}}, 0, -1, 0},
            {"OtherTextsStay", {{"Done", true}, {"", true}}, -1, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new picker per case, so close and retake labels found in one case do not carry into
        // the next.
        auto fresh = PelmarVideoLibrary::create(sdk_);
        auto root = std::make_shared<ui::View>(ui::Rect{0, 0, 320, 44});
        std::vector<std::shared_ptr<ui::Label>> labels;
        std::vector<std::shared_ptr<ui::View>> parents;
        for (const auto& [text, inButton] : c.labels) {
            labels.push_back(label(text));
            std::shared_ptr<ui::View> parent = root;
            // A label marked as in a button gets its own 120-wide button added to the root.
            // Otherwise it goes straight into the root.
            if (inButton) {
                parent = button(120);
                root->addSubview(parent);
            }
            parent->addSubview(labels.back());
            parents.push_back(parent);
        }
        fresh->scanSubviews(*root, "root");
        app_.settle();
        EXPECT_EQ(fresh->closeButtonLabel(), c.close < 0 ? nullptr : labels[c.close]);
        EXPECT_EQ(fresh->retakeButtonLabel(), c.retake < 0 ? nullptr : labels[c.retake]);
        for (std::size_t i = 0; i < labels.size(); ++i) {
            // A label leaves its superview when it became the close or retake label, or when it
            // reads "Cancel". That is why a replaced first Cancel is also gone.
            const bool reskinned = static_cast<int>(i) == c.close || static_cast<int>(i) == c.retake
                                   || (c.labels[i].first == "Cancel");
            EXPECT_EQ(labels[i]->superview() == nullptr, reskinned) << "label " << i;
        }
        if (c.close >= 0) {
            EXPECT_EQ(labels[c.close]->text(), "     ");
            const auto& icon = fresh->closeButtonImageView();
            EXPECT_EQ(icon->frame(), (ui::Rect{0, 0, 50, c.closeIconHeight}));
            EXPECT_EQ(icon->superview(), c.closeIconHeight > 0 ? parents[c.close] : nullptr);
            ASSERT_TRUE(icon->image());
            EXPECT_EQ(icon->image()->name(), named("delete-white"));
        }
        // Only the case with a second Cancel reaches here. The first label is no longer watched,
        // so its new text stays, where a watched label would be blanked again.
        if (c.close == 1) {
            labels[0]->setText("Use Video");
            app_.settle();
            EXPECT_EQ(labels[0]->text(), "Use Video") << "the replaced label is not observed";
        }
        if (c.retake >= 0) {
            // A retake label is blanked to 18 spaces, longer than the close label's five.
            EXPECT_EQ(labels[c.retake]->text(), std::string(18, ' '));
            ASSERT_TRUE(fresh->retakeButtonImageView()->image());
            EXPECT_EQ(fresh->retakeButtonImageView()->image()->name(), named("trash-white"));
        }
    }

    // The system relabels its close button "Use Video" once a movie is chosen: the icon becomes
    // the upload one at the button's right end; back at "Cancel" it returns.
    auto root = std::make_shared<ui::View>(ui::Rect{0, 0, 320, 44});
    auto close = button(120);
    root->addSubview(close);
    auto cancel = label("Cancel");
    close->addSubview(cancel);
    picker->scanSubviews(*root, "root");
    app_.settle();
    // Once the watched label reads "Use Video", the picker blanks it again and shows the upload
    // icon at the right end. The 120-point button minus the 50-point icon puts it at x 70.
    cancel->setText("Use Video");
    app_.settle();
    EXPECT_EQ(cancel->text(), "     ");
    const auto& icon = picker->closeButtonImageView();
    ASSERT_TRUE(icon->image());
    EXPECT_EQ(icon->image()->name(), named("upload-white"));
    EXPECT_EQ(icon->frame(), (ui::Rect{70, 0, 50, 44}));
    // Going back to "Cancel" restores the delete icon at x 0.
    cancel->setText("Cancel");
    app_.settle();
    EXPECT_EQ(cancel->text(), "     ");
    ASSERT_TRUE(icon->image());
    EXPECT_EQ(icon->image()->name(), named("delete-white"));
    EXPECT_EQ(icon->frame(), (ui::Rect{0, 0, 50, 44}));
}

TEST_F(PelmarVideoLibraryIntegrationTest, AFileURLIsUploadedFromItsPlainPath) {
    auto picker = PelmarVideoLibrary::create(sdk_);
    present(picker);
    const std::string url = "file://" + movie_.string();
    picker->uploadVideo(url);
    ASSERT_TRUE(app_.runUntil([&] { return emulator_.uploads().size() == 1; }, 60));
    EXPECT_EQ(emulator_.uploads()[0].size, std::filesystem::file_size(movie_));
    EXPECT_EQ(emulator_.uploads()[0].kind, test::MediaKind::Video);
    EXPECT_TRUE(app_.logged("file " + url + " captured"));
}

TEST_F(PelmarVideoLibraryIntegrationTest, APickedPhotoOrACancelledExportUploadsNothing) {
    auto picker = PelmarVideoLibrary::create(sdk_);
    auto screen = present(picker);
    ASSERT_TRUE(screen);
    // The image URL points at a real movie file. Only the image media type keeps the picker from
    // exporting it.
    ui::ImagePickerMediaInfo photo;
    photo.mediaType = std::string(ui::kImagePickerTypeImage);
    photo.imageURL = "file://" + movie_.string();
    picker->imagePickerController(*picker, photo);
    app_.settle();
    EXPECT_EQ(picker->exportSession(), nullptr) << "a photo starts no export";
    EXPECT_EQ(app_.root()->presentedViewController(), picker);

    // A real pick starts an export, which the test cancels at once.
    ASSERT_TRUE(screen->pick(0));
    ASSERT_TRUE(picker->exportSession());
    picker->exportSession()->cancelExport();
    // Cancellation completes asynchronously, so the test waits for its log line before checking
    // the status.
    ASSERT_TRUE(app_.runUntil([&] { return app_.logged("Export canceled"); }, 60));
    app_.settle();
    EXPECT_EQ(picker->exportSession()->status(), av::AssetExportSession::Status::Cancelled);
    EXPECT_TRUE(emulator_.uploads().empty());
    EXPECT_EQ(app_.root()->presentedViewController(), picker) << "the picker stays open";
}

TEST_F(PelmarVideoLibraryIntegrationTest, AFileThatIsNoMovieIsRefusedAndNamesComeFromPaths) {
    // getFileName returns the last path component, leaves an empty string empty and passes nullopt
    // through.
    EXPECT_EQ(PelmarVideoLibrary::getFileName("a/b/c.mp4"), "c.mp4");
    EXPECT_EQ(PelmarVideoLibrary::getFileName(""), "");
    EXPECT_EQ(PelmarVideoLibrary::getFileName(std::nullopt), std::nullopt);

    auto picker = PelmarVideoLibrary::create(sdk_);
    auto screen = present(picker);
    ASSERT_TRUE(screen);
    const auto notes = app_.sandboxRoot() / "media" / "notes.mp4";
    // A text file with a movie extension, so only its content can mark it as not a movie.
    std::ofstream(notes) << "these are words, not a movie";
    ui::ImagePickerMediaInfo info;
    info.mediaType = std::string(ui::kImagePickerTypeMovie);
    info.mediaURL = "file://" + notes.string();
    picker->imagePickerController(*picker, info);
    app_.settle();
    // The picker logs "not compatible object" and starts no export, no upload, and no dismissal.
    EXPECT_TRUE(app_.logged("not compatible object"));
    EXPECT_EQ(picker->exportSession(), nullptr) << "no export starts";
    EXPECT_TRUE(emulator_.uploads().empty());
    EXPECT_EQ(app_.root()->presentedViewController(), picker) << "the picker stays open";
}

TEST_F(PelmarVideoLibraryIntegrationTest, CancelClosesThePickerThenTellsTheFileSelectorDelegate) {
    auto delegate = std::make_shared<CancelDelegate>();
    sdk_->setFileSelectorDelegate(delegate);
    // The camera-switch button is hidden only when asked; by default nothing is.
    for (const bool flipVisible : {true, false}) {
        SCOPED_TRACE(flipVisible);
        auto picker = PelmarVideoLibrary::create(sdk_);
        const int cancelsBefore = delegate->cancels;
        if (!flipVisible) {
            // Set before presenting, so the screen is built with the flip button already hidden.
            picker->cameraFlipButtonVisible = false;
        }
        auto screen = present(picker);
        int flipButtons = 0;
        int hidden = 0;
        // Counts flip buttons and hidden views among the screen's top-level subviews. With the
        // button left visible, no subview at all may be hidden.
        for (const auto& view : screen->view()->subviews()) {
            flipButtons += view->typeName() == "CAMFlipButton";
            hidden += view->isHidden();
        }
        ASSERT_EQ(flipButtons, 1);
        EXPECT_EQ(hidden, flipVisible ? 0 : 1);
        ASSERT_TRUE(app_.tap(screen->cancelButton()));
        // Right after the tap the delegate has not been called. A second later the picker is gone
        // and the delegate has been told exactly once.
        EXPECT_EQ(delegate->cancels, cancelsBefore);
        app_.advance(1);
        EXPECT_EQ(app_.root()->presentedViewController(), nullptr);
        EXPECT_EQ(delegate->cancels, cancelsBefore + 1);
    }
    // Cancelling in either pass uploads nothing.
    EXPECT_TRUE(emulator_.uploads().empty());
}

}  // namespace
}  // namespace pelmar
