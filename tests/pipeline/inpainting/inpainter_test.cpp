/*
 * Runs Inpainter on model files written from short sources into a temporary folder and checks the
 * pixels or errors that come out, with a fake in place of the fetcher. An erase asks the fetcher
 * for the model, waits for the answer, then loads the file and fills the masked area. A test
 * therefore puts the file in place before it erases or, when it holds the fetcher's answer back,
 * before it releases that answer. The file is read again for each erase, which lets one test swap
 * models halfway.
 */
#include "pipeline/inpainting/inpainter.h"
#include "platform/cloudkit/error.h"
#include "platform/concurrency/continuation.h"
#include "platform/concurrency/task_handle.h"
#include "platform/coreimage/ci_context.h"
#include "services/general_error.h"
#include "tests/pipeline/inpainting/device_fixtures.h"
#include "tests/support/temp_dir.h"

#include <condition_variable>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace vx {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

// A fetcher whose answer the test decides, recording how it was asked.
class ControlledFetcher final : public InpaintingFileFetcher {
public:
    // The default reports success at once and writes no file, so a test that keeps it has to
    // install a model itself. It is read without the lock, so set it before an erase starts.
    std::function<concurrency::TaskHandle<void>()> answer = [] {
        return concurrency::TaskHandle<void>::completed();
    };

    concurrency::TaskHandle<void> fetchModelFile(bool quietly) override {
        {
            // Held only while recording, so an answer that takes long does not keep calls()
            // waiting.
            std::lock_guard lock(mutex_);
            calls_.push_back(quietly);
        }
        return answer();
    }
    std::vector<bool> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    // Erases on several threads can reach the fetcher at once, and vector<bool> packs its flags
    // into shared words, so reads need the lock as well.
    mutable std::mutex mutex_;
    std::vector<bool> calls_;
};

// A download that runs until the test resumes it.
struct HeldDownload {
    std::mutex mutex;
    std::condition_variable started;
    // Empty until the download has begun to wait. It is set under the mutex, and the test may
    // resume it once awaitStart() has returned.
    std::optional<concurrency::Continuation<void>> continuation;

    // Takes shared ownership of its own object because the coroutine runs on a worker thread,
    // where its closures must keep the mutex and the continuation alive.
    concurrency::TaskHandle<void> start(const std::shared_ptr<HeldDownload>& self) {
        return concurrency::spawn(concurrency::WorkerPool::shared(),
                                  [self]() -> concurrency::Task<void> {
                                      co_await concurrency::withContinuation<void>(
                                          [self](concurrency::Continuation<void> c) {
                                              std::lock_guard lock(self->mutex);
                                              self->continuation = c;
                                              self->started.notify_all();
                                          });
                                  });
    }
    void awaitStart() {
        std::unique_lock lock(mutex);
        // The predicate covers a download that began before this call: its notification is already
        // gone, but the continuation is set, so the wait returns at once.
        started.wait(lock, [&] { return continuation.has_value(); });
    }
};

// Reports the working size it was given: red = width / 1024, green = height / 1024.
std::string sizeReportingModel() {
    // Tensors are ordered batch, channel, height, width, so size(3) is the width and size(2) the
    // height. A working width of 864 comes out as red 864 / 1024 = 0.84375. The divisor has to be
    // at least the largest working side, or the value would pass 1.
    return "def forward(self, image: Tensor, mask: Tensor) -> Tensor:\n"
           "    w = torch.full_like(mask, image.size(3) / 1024.0)\n"
           "    h = torch.full_like(mask, image.size(2) / 1024.0)\n"
           "    return torch.cat([w, h, torch.zeros_like(mask)], 1)\n";
}

class InpainterTest : public ::testing::Test {
protected:
    void SetUp() override {
        photoBitmap = testing::makePhotoBitmap(width, height);
        photo = testing::imageOf(photoBitmap);
        // The same centre and radii are written out in keepsThePhotoOutsideTheBand(), and tests
        // sample pixel (320, 240) as the middle of the mask, so change them together.
        mask = testing::imageOf(testing::makeEllipseMask(width, height, 320, 240, 80, 60));
    }

    fs::path modelPath() const { return data / "Library" / "inpainting.ptl"; }
    void installModel(const std::string& source) { testing::writeModel(modelPath(), source); }

    ci::CIImage erase(const ci::CIImage& image, const ci::CIImage& maskImage) {
        return concurrency::syncWait(inpainter->inpaint(image, maskImage));
    }
    // The error an erase of the fixture's photo fails with.
    std::exception_ptr eraseError() {
        try {
            (void)erase(photo, mask);
        } catch (...) {
            // Handed back as a pointer so that the caller can rethrow it and check its type.
            return std::current_exception();
        }
        ADD_FAILURE() << "the erase succeeded";
        return nullptr;
    }

    // True when every pixel well away from the mask's band is the photo's own.
    bool keepsThePhotoOutsideTheBand(const testing::Bitmap& out) const {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Distance from the mask's centre in units of its radii, taken at pixel centres:
                // the ellipse's edge is where the squares add up to 1. Skipping sums below 1.5
                // widens the radii by about 1.22, to roughly 98 × 73 pixels, which leaves room for
                // blending around the edge. Beyond that the colours must match exactly.
                const double dx = (x + 0.5 - 320) / 80, dy = (y + 0.5 - 240) / 60;
                if (dx * dx + dy * dy < 1.5)
                    continue;
                for (int c = 0; c < 3; ++c)
                    if (out.at(x, y)[c] != photoBitmap.at(x, y)[c])
                        return false;
            }
        return true;
    }

    static constexpr int width = 640, height = 480;
    // The order of these members matters: the file manager needs this folder's path, the
    // repository needs the file manager, and the inpainter needs the repository and the fetcher.
    testing::TempDir data;
    testing::TestFileManager fileManager{data.path()};
    std::shared_ptr<FileRepository> files = std::make_shared<FileRepository>(fileManager);
    std::shared_ptr<ControlledFetcher> fetcher = std::make_shared<ControlledFetcher>();
    std::shared_ptr<Inpainter> inpainter = std::make_shared<Inpainter>(files, fetcher);
    testing::Bitmap photoBitmap;
    ci::CIImage photo, mask;
};

TEST_F(InpainterTest, FillsTheMaskFromTheModelAndKeepsThePhotoElsewhere) {
    installModel(testing::models::constant(0.9, 0.1, 0.1));
    const ci::CIImage result = erase(photo, mask);
    EXPECT_EQ(result.extent(), photo.extent());
    const testing::Bitmap out = testing::render(result);
    const std::uint8_t* centre = out.at(320, 240);
    // The model answers one colour everywhere, so the middle of the mask must show that colour as
    // outputByte converts it, within one level.
    EXPECT_NEAR(centre[0], outputByte(0.9f), 1);
    EXPECT_NEAR(centre[1], outputByte(0.1f), 1);
    EXPECT_NEAR(centre[2], outputByte(0.1f), 1);
    EXPECT_TRUE(keepsThePhotoOutsideTheBand(out));
    // The model was already in place, yet one request is expected: an erase goes through the
    // fetcher even when the file exists.
    EXPECT_EQ(fetcher->calls(), std::vector<bool>{false}) << "asked once, not quietly";

    // The identity model gives the photo back, up to the reduction to 640 × 480 → 640 × 480.
    installModel(testing::models::identity()); // read anew: nothing is kept between erases
    const testing::Bitmap same = testing::render(erase(photo, mask));
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(same.at(320, 240)[c], photoBitmap.at(320, 240)[c], 2);
}

TEST_F(InpainterTest, LargePhotosRunAtTheirWorkingSize) {
    installModel(sizeReportingModel());
    // The expected sides are all multiples of 8, and each pair holds between 553,536 and 560,000
    // pixels. 750 × 750 is 562,500 pixels, just above that range, and comes down to 744 × 744.
    const struct {
        double width, height, workingWidth, workingHeight;
    } cases[] = {{4032, 3024, 864, 648}, {750, 750, 744, 744}, {1920, 1080, 1000, 560}};
    for (const auto& c : cases) {
        const cg::CGRect extent{0, 0, c.width, c.height};
        const ci::CIImage image =
            ci::CIImage::constantColor(ci::CIColor(0.5, 0.5, 0.5)).cropped(extent);
        // White over the middle half of each side and clear elsewhere, with the same extent as the
        // image. The sampled centre then shows the model's output and not the photo's grey.
        const ci::CIImage maskImage =
            ci::CIImage::constantColor(ci::CIColor::white())
                .cropped({c.width / 4, c.height / 4, c.width / 2, c.height / 2})
                .composited(ci::CIImage::constantColor(ci::CIColor::clear()).cropped(extent));
        const ci::CIImage result = erase(image, maskImage);
        EXPECT_EQ(result.extent(), extent);
        // One pixel is enough, because the model writes the same two sizes at every position.
        auto centre = ci::CIContext().createCGImage(
            result, {std::floor(c.width / 2), std::floor(c.height / 2), 1, 1});
        ASSERT_TRUE(centre);
        EXPECT_NEAR(centre->row(0)[0], outputByte(float(c.workingWidth / 1024.0)), 1)
            << c.width << " x " << c.height;
        EXPECT_NEAR(centre->row(0)[1], outputByte(float(c.workingHeight / 1024.0)), 1)
            << c.width << " x " << c.height;
    }
}

TEST_F(InpainterTest, AMissingModelWaitsForTheDownload) {
    auto download = std::make_shared<HeldDownload>();
    fetcher->answer = [download] { return download->start(download); };
    // Spawned instead of waited for, because the test thread still has to install the model and
    // end the download.
    auto running = concurrency::spawn(concurrency::WorkerPool::shared(),
                                      [inpainter = inpainter, photo = photo, mask = mask] {
                                          return inpainter->inpaint(photo, mask);
                                      });
    download->awaitStart();
    // The download has begun and cannot end until the test resumes it, so an erase that was done
    // by now would not have waited for it.
    EXPECT_FALSE(running.isDone());
    installModel(testing::models::constant(0.2, 0.8, 0.2)); // what the download brings
    // Must follow the install: from here on the erase may load the file at any moment on a worker
    // thread.
    download->continuation->resume();
    const testing::Bitmap out = testing::render(running.blockingGet());
    EXPECT_NEAR(out.at(320, 240)[1], outputByte(0.8f), 1);
}

// The fetcher's error has to arrive with its own type and code, not turned into a GeneralError as
// a failing model's error is.
TEST_F(InpainterTest, TheDownloadsErrorIsTheErasesError) {
    fetcher->answer = [] {
        return concurrency::TaskHandle<void>::failed(std::make_exception_ptr(
            ck::Error(ck::ErrorCode::networkUnavailable, "The server could not be reached")));
    };
    const std::exception_ptr error = eraseError();
    try {
        std::rethrow_exception(error);
    } catch (const ck::Error& e) {
        EXPECT_EQ(e.code(), ck::ErrorCode::networkUnavailable);
    } catch (...) {
        ADD_FAILURE() << "another error: " << testing::messageOf(error);
    }
}

TEST_F(InpainterTest, WithoutALibraryFolderTheErasesFailsBeforeAskingForTheModel) {
    // With a model in place, its absence cannot be what fails the erase. The empty call list below
    // then shows that the error came before the fetcher was asked.
    installModel(testing::models::identity());
    fileManager.noDataDirectory = true;
    const std::exception_ptr error = eraseError();
    EXPECT_THROW(std::rethrow_exception(error), fs::filesystem_error);
    EXPECT_TRUE(fetcher->calls().empty());
}

TEST_F(InpainterTest, ModelsThatFailEndTheEraseWithAClearError) {
    // Messages are matched as substrings, so the text around them may vary. The sizes in the last
    // row read batch, channel, height, width: a 640 × 480 photo runs at its own size, so the
    // height of 8 where 480 is due is what gets rejected.
    const struct {
        const char* name;
        std::function<void()> install;
        const char* message;
        bool consoleLine;
    } cases[] = {
        {"corrupt file",
         [&] {
             // An ofstream creates no folders and by default fails without throwing, so without
             // this step the row could test a missing file instead of a corrupt one.
             fs::create_directories(modelPath().parent_path());
             std::ofstream(modelPath()) << "not a model";
         },
         "No such module", true},
        {"throwing model", [&] { installModel(testing::models::throwing()); },
         "The inpainting model failed: ", true},
        {"wrong output shape", [&] { installModel(testing::models::wrongShape()); },
         "The inpainting model failed: The model's output has sizes [1, 3, 8, 640]", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // Removes the previous row's model so that each row depends only on its own install. In
        // the first row there is nothing to remove, which is not an error.
        fs::remove(modelPath(), ignored);
        c.install();
        ::testing::internal::CaptureStderr();
        // Capturing starts after the install, so the console text holds what the erase wrote and
        // nothing from preparing the model.
        const std::exception_ptr error = eraseError();
        const std::string console = ::testing::internal::GetCapturedStderr();
        try {
            std::rethrow_exception(error);
        } catch (const GeneralError& e) {
            EXPECT_THAT(e.message(), HasSubstr(c.message));
        } catch (...) {
            ADD_FAILURE() << "not a GeneralError: " << testing::messageOf(error);
        }
        // Needed before the next check, which an empty string would pass: find() returns npos, and
        // size() - 1 wraps round to that same value.
        ASSERT_FALSE(console.empty());
        // The first line break must also be the last character, so a second line or a missing line
        // end fails.
        EXPECT_EQ(console.find('\n'), console.size() - 1) << "one console line: " << console;
    }
}

TEST_F(InpainterTest, TwoErasesAtOnceEachLoadTheirOwnModule) {
    installModel(testing::models::identity());
    // Two loads held at the same time are two modules.
    std::unique_ptr<TorchModule> first, second;
    // Both modules stay alive until they are compared. If one were freed first, the other could be
    // given its address, and two loads would look like one.
    std::thread a([&] { first = concurrency::syncWait(inpainter->loadModule()); });
    std::thread b([&] { second = concurrency::syncWait(inpainter->loadModule()); });
    a.join();
    b.join();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());

    // Two erases of different photos at once each get their own result.
    const testing::Bitmap otherBitmap = testing::makePhotoBitmap(width, height);
    testing::Bitmap darker = otherBitmap;
    // Divides the colours by three and leaves every fourth byte, the alpha, alone: a level of 150
    // becomes 50. The two photos then differ at the centre, where the results are checked.
    for (std::size_t i = 0; i < darker.rgba.size(); ++i)
        if (i % 4 != 3)
            darker.rgba[i] = std::uint8_t(darker.rgba[i] / 3);
    const ci::CIImage other = testing::imageOf(darker);
    auto start = [&](ci::CIImage image) {
        return concurrency::spawn(concurrency::WorkerPool::shared(),
                                  [inpainter = inpainter, image, mask = mask] {
                                      return inpainter->inpaint(image, mask);
                                  });
    };
    // Both are started before either is waited for, so they can overlap on the worker pool.
    auto bright = start(photo), dark = start(other);
    const testing::Bitmap brightOut = testing::render(bright.blockingGet());
    const testing::Bitmap darkOut = testing::render(dark.blockingGet());
    // The identity model returns its input, so each result is compared with its own photo. An
    // erase that picked up the other's image would miss by more than the tolerance wherever the
    // two differ enough.
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(brightOut.at(320, 240)[c], photoBitmap.at(320, 240)[c], 2);
        EXPECT_NEAR(darkOut.at(320, 240)[c], darker.at(320, 240)[c], 2);
    }
    // Two requests come from loadModule() and two from the erases. The threads may record them in
    // any order, which does not matter here because the four flags are equal.
    EXPECT_EQ(fetcher->calls(), (std::vector<bool>{false, false, false, false}));
}

} // namespace
} // namespace vx
