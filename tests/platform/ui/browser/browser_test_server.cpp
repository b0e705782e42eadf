// The browser tests' server: the browser host over a small app made of screens that have landed —
// the home screen with its photo picker, the settings screen over its real stores pushed from
// it, a sheet with the picked photo and its share sheet, and a message alert — in the data
// folder $VESTRIX_HOME.
//
//     browser_test_server --page DIR [--port N] [--max-upload-mb N] [--assets DIR]
//                         [--screen reading|grid]
//
// --assets registers the PNG and JPEG files in DIR as the asset catalogue's images; --screen
// reading shows a screen of what assistive technology reads instead of the app, and --screen
// grid a screen of grids.
// Prints "address <url with token>" and "bound <address:port>" on standard output, then serves
// until SIGINT or SIGTERM.
#include "app/design/activity_view_controller.h"
#include "app/design/ci_image_view.h"
#include "app/design/message_alert.h"
#include "app/services/standard_user_defaults.h"
#include "app/settings/settings_view_factory.h"
#include "pipeline/photos/photo_permission_state.h"
#include "pipeline/photos/save_method_store.h"
#include "pipeline/photos/settings_opener.h"
#include "pipeline/photos/shareable_image.h"
#include "platform/concurrency/main_executor.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/ci_image.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/notification_center.h"
#include "platform/photos/photo_library.h"
#include "platform/ui/browser/browser_host.h"
#include "platform/ui/drawing/pk_canvas_view.h"
#include "platform/ui/ui.h"
#include "platform/ui/uikit_application.h"
#include "services/analytics_event_logging.h"
#include "services/privacy_mode_store.h"
#include "shell/home_view.h"
#include "tests/platform/ui/browser/named_alignments.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <pthread.h>
#include <string>
#include <thread>

namespace {

// Assembles a small app from real screens and fixtures, and serves it from one process. The main
// function reads the options, builds the photo library and the stores, picks the root view and
// runs the host on the main thread while a second thread waits for a signal to stop it. Views are
// plain values: their callbacks hold copies of the State handles and write through them, and the
// next body reads the new value. Picking a photo goes from the home screen's selection through an
// asynchronous load to the sheet. Signals have to be blocked before any thread is made, and the
// address is printed after the host has started.
class QuietLogger final : public vx::AnalyticsEventLogging {
public:
    // Drops the event, so the settings screens get the logger they need without anything being
    // recorded.
    void logEvent(const std::string&, const std::optional<vx::AnalyticsParameters>&) override {}
};

// One step on the navigation path: the home screen's callback appends it and the navigation
// destination turns it into a screen.
enum class Route { settings };

// What the app keeps across screens: the stores and the settings factory.
struct Services {
    // Declared before the factory because members are initialised in declaration order, and the
    // factory's initialiser passes this pointer to both stores.
    std::shared_ptr<vx::StandardUserDefaults> defaults =
        std::make_shared<vx::StandardUserDefaults>();
    // The privacy and save method stores share the defaults above, so both settings are kept in
    // one place for as long as the process holds Services.
    std::shared_ptr<vx::SettingsViewFactory> settings = std::make_shared<vx::SettingsViewFactory>(
        std::make_shared<QuietLogger>(),
        std::make_shared<vx::PrivacyModeStore>(defaults, "privacyModeEnabled"),
        std::make_shared<vx::SaveMethodStore>(defaults));
};

// The photo picked last, decoded upright.
struct Picked {
    // Empty when the picker's item carried no identifier.
    std::string identifier;
    // Empty when the photo could not be loaded or decoded. The sheet still opens then, without the
    // picture row and with only the text to share.
    std::optional<cg::CGImage> image;
    // Compares the identifier and leaves the pixels out, so two decodes of the same photo count as
    // the same pick.
    bool operator==(const Picked& other) const { return identifier == other.identifier; }
};

// Hears the canvas's changes and hands the stroke count to the screen.
struct StrokeCounter final : pk::PKCanvasViewDelegate {
    // Empty until a DrawSheet body has run, which is why it is tested before the call below.
    std::function<void(int)> changed;
    // Hands over the total and not a difference, so each report is right by itself: after a third
    // stroke it passes 3, and after one is removed it passes 2.
    void canvasViewDrawingDidChange(pk::PKCanvasView& canvas) override {
        if (changed)
            changed(static_cast<int>(canvas.drawing().strokes.size()));
    }
};

// A bare drawing canvas with its stroke count, a text field that reports what was submitted,
// and an area that follows a drag.
struct DrawSheet : ui::View<DrawSheet> {
    ui::State<int> strokes{0};
    // Kept in State so that a body that runs again hands on the same counter instead of making
    // another.
    ui::State<std::shared_ptr<StrokeCounter>> counter{std::make_shared<StrokeCounter>()};
    ui::State<std::string> caption{std::string()};
    // The text shown until the first submit, so a test can tell an empty submit from none at all.
    ui::State<std::string> submitted{std::string("nothing")};
    ui::State<std::string> dragged{std::string("not dragged")};

    ui::AnyView body() const {
        auto delegate = counter.get();
        // Set on every run of body. The handler holds a copy of the State handle and no pointer to
        // this view, which is a value that may be gone when a stroke arrives.
        delegate->changed = [s = strokes](int n) { s.set(n); };
        auto text = caption;
        auto done = submitted;
        auto where = dragged;
        ui::DragGesture drag;
        // A press that moves less than this is not taken as a drag and leaves the text as it was.
        drag.minimumDistance = 5;
        // Reports the horizontal distance while the drag is under way. The different first word
        // lets a reader of the text tell a drag in progress from a finished one.
        drag.changed = [where](const ui::DragValue& v) {
            where.set("dragging " + std::to_string(int(v.translation.x)));
        };
        // Replaces the running text with both distances. The casts cut fractions towards zero, so
        // a translation of 40.7 and -12.9 ends as "dragged 40 -12".
        drag.ended = [where](const ui::DragValue& v) {
            where.set("dragged " + std::to_string(int(v.translation.x)) + " " +
                      std::to_string(int(v.translation.y)));
        };
        // The submit callback reads the caption when it runs, not when body was built, so it
        // reports the text as it stands at that moment.
        return ui::VStack(
            {ui::TextField(ui::Text::verbatim("Caption"), caption.binding())
                 .onSubmit([text, done] { done.set(text.get()); })
                 .padding(12),
             ui::Text::verbatim("Submitted " + submitted.get()),
             ui::Text::verbatim(dragged.get())
                 .frame(200, 60)
                 .background(ui::Color::rgb(0.9, 0.9, 0.95))
                 .accessibilityIdentifier("drag_area")
                 .gesture(drag),
             ui::Text::verbatim("Strokes " + std::to_string(strokes.get())).padding(12),
             ui::Representable<pk::PKCanvasView>("CanvasView", [delegate] {
                 // The factory's closure shares ownership of the delegate, so the counter lives at
                 // least as long as the factory that hands it to the canvas.
                 auto canvas = std::make_shared<pk::PKCanvasView>();
                 canvas->delegate = delegate;
                 canvas->maximumZoomScale = 4;
                 return canvas;
             }).frame(ui::FrameBounds{.maxWidth = ui::infinity, .maxHeight = ui::infinity})});
    }
};

// A box with a small button over it at each alignment, a label under it at its bottom-trailing
// corner and an outline over all of it; the box itself is a button that counts its presses.
struct LayersSheet : ui::View<LayersSheet> {
    ui::State<int> presses{0};
    ui::State<std::string> pressed{std::string("none")};
    // Builds the stack from the inside out: every call wraps the box made so far, so a later
    // overlay lies above the earlier ones and the background lies below the box.
    ui::AnyView body() const {
        const auto alignments = browser_fixtures::namedAlignments();
        auto count = presses;
        ui::AnyView box = ui::Button(ui::AnyView(ui::Color::rgb(0.85, 0.9, 1)).frame(300, 200),
                                     [count] { count.set(count.get() + 1); })
                              .accessibilityLabel(ui::Text::verbatim("Box"))
                              .background(ui::AnyView(ui::Text::verbatim("Under")).padding(4),
                                          ui::Alignment::bottomTrailing());
        // Each round puts one more button over the result of the last. The callback takes its own
        // string copy of the name, because it runs long after the list of alignments, a local of
        // body, is gone.
        for (const auto& [name, alignment] : alignments)
            box = box.overlay(ui::Button(ui::AnyView(ui::Text::verbatim(name))
                                             .font(ui::Font::caption())
                                             .frame(std::nullopt, 24),
                                         [p = pressed, n = std::string(name)] { p.set(n); }),
                              alignment);
        // Added last, so it lies above every button. Without being taken out of hit testing it
        // could swallow the presses meant for the box and the small buttons beneath it.
        box = box.overlay(
            ui::AnyView(ui::Rectangle().stroke(ui::ShapeStyle(ui::Color::rgb(0.2, 0.3, 0.8)), 2))
                .allowsHitTesting(false)
                .accessibilityIdentifier("outline"));
        // The two texts are kept apart so that a press that reached the box can be told from one
        // that a small button took.
        return ui::VStack({box.accessibilityIdentifier("layered"),
                           ui::Text::verbatim("Box pressed " + std::to_string(presses.get())),
                           ui::Text::verbatim("Layer pressed " + pressed.get())});
    }
};

// Sixty rows in a scroll view and a button that scrolls row 30 to the top; a banner that comes
// down from the top and leaves shrinking and fading, slowly enough to be seen on its way; a
// button that shows the layers sheet.
struct RowsSheet : ui::View<RowsSheet> {
    // Decides whether the banner is in the tree at all; its coming and going is what sets the
    // transitions off.
    ui::State<bool> banner{false};
    ui::State<bool> layering{false};
    ui::AnyView body() const {
        ui::AnyView toggle =
            ui::Button(ui::Text::verbatim("Toggle banner"), [b = banner] {
                // The change has to happen inside withAnimation for the transitions to be
                // animated. The value is read at the press, so pressing again during the two
                // seconds turns the banner back.
                ui::withAnimation(ui::Animation::easeInOut(2), [&] { b.set(!b.get()); });
            }).padding(12);
        // Arriving and leaving use different transitions: the first moves in from the top edge,
        // the second fades while scaling towards half size. The empty view stands in its place
        // while the banner is hidden.
        ui::AnyView shown =
            banner.get() ? ui::AnyView(ui::Text::verbatim("Banner").padding(12).transition(
                               ui::Transition::asymmetric(
                                   ui::Transition::move(ui::Edge::top),
                                   ui::Transition::opacity().combined(ui::Transition::scale(0.5)))))
                         : ui::AnyView(ui::EmptyView());
        // The sheet hangs on the button itself and follows the flag, which the binding lets the
        // sheet clear when it is dismissed.
        ui::AnyView layers =
            ui::Button(ui::Text::verbatim("Show layers"), [l = layering] { l.set(true); })
                .padding(12)
                .sheet(layering.binding(), [] { return ui::AnyView(LayersSheet{}); });
        // The three prepared views are captured by value, since the reader may call this closure
        // after body has returned.
        return ui::ScrollViewReader([toggle, shown, layers](ui::ScrollViewProxy proxy) {
            std::vector<ui::AnyView> rows;
            // The integer id is what scrollTo looks up. Rows count from 0, so id 30 carries the
            // text "Row 30" and is the thirty-first row.
            for (int i = 0; i < 60; ++i)
                rows.push_back(ui::Text::verbatim("Row " + std::to_string(i)).padding(12).id(i));
            return ui::AnyView(ui::VStack(
                {ui::Button(ui::Text::verbatim("Jump to row 30"),
                            [proxy] {
                                ui::withAnimation(ui::Animation::defaultAnimation(), [&] {
                                    // The id must have the same type and value as the one given to
                                    // the row, here the int 30; the anchor asks for the row's top
                                    // to meet the top of the scroll view.
                                    proxy.scrollTo(30, ui::UnitPoint::top());
                                });
                            })
                     .padding(12),
                 toggle, layers, shown,
                 ui::ScrollView(ui::VStack(std::move(rows), ui::HorizontalAlignment::leading, 0))
                     .frame(
                         ui::FrameBounds{.maxWidth = ui::infinity, .maxHeight = ui::infinity})}));
        });
    }
};

// Puts the cover's content in a navigation view, for its bar.
struct Wrap {
    ui::AnyView body(const ui::AnyView& content) const { return ui::NavigationView(content); }
};

// Shows the picked photo above a column of buttons. The five flags each open one thing, a share
// sheet, alert, drawing cover, rows sheet or dialog, and the presented view gets the flag's
// binding so that closing it can reset the flag. The review and photo access buttons keep no state
// and call out directly.
struct PickedSheet : ui::View<PickedSheet> {
    Picked picked;
    ui::State<bool> sharing{false};
    ui::State<bool> alerting{false};
    ui::State<bool> drawing{false};
    ui::State<bool> listing{false};
    ui::State<bool> confirming{false};
    // Starts with the same word the dialog's cancel button writes, so only a confirmed discard
    // makes a visible difference.
    ui::State<std::string> outcome{std::string("Kept")};

    ui::AnyView body() const {
        std::vector<ui::AnyView> rows;
        rows.push_back(ui::Text::verbatim("Picked photo")
                           .font(ui::Font::headline())
                           .accessibilityAddTraits(ui::AccessibilityTraits::isHeader()));
        // A photo that failed to decode simply has no row. The bitmap is already upright because
        // the orientation was applied while decoding, so it is shown as "up"; applying the
        // orientation again here would turn it twice.
        if (picked.image)
            rows.push_back(ui::Image::bitmap(std::make_shared<const cg::CGImage>(*picked.image), 1,
                                             ui::ImageOrientation::up,
                                             ui::TextContent::verbatim("The picked photo"))
                               .resizable()
                               .scaledToFit()
                               .frame(ui::FrameBounds{.maxWidth = ui::infinity, .maxHeight = 320}));
        rows.push_back(ui::Button(ui::Text::verbatim("Share photo"), [s = sharing] {
                           s.set(true);
                       }).padding(12));
        rows.push_back(ui::Button(ui::Text::verbatim("Show alert"), [a = alerting] {
                           a.set(true);
                       }).padding(12));
        rows.push_back(
            ui::Button(ui::Text::verbatim("Draw"), [d = drawing] { d.set(true); }).padding(12));
        rows.push_back(ui::Button(ui::Text::verbatim("Show rows"), [l = listing] { l.set(true); })
                           .padding(12)
                           .sheet(listing.binding(), [] { return ui::AnyView(RowsSheet{}); }));
        // Pressing the button only asks. The outcome changes in the dialog's own buttons, and the
        // photo itself is left alone by both.
        rows.push_back(
            ui::Button(ui::Text::verbatim("Discard"), [c = confirming] { c.set(true); })
                .padding(12)
                .confirmationDialog(
                    ui::Text::verbatim("Discard the picked photo?"), confirming.binding(),
                    ui::Visibility::visible,
                    ui::Group({ui::Button(ui::Text::verbatim("Discard photo"),
                                          ui::ButtonRole::destructive,
                                          [o = outcome] { o.set("Discarded"); }),
                               ui::Button(ui::Text::verbatim("Cancel"), ui::ButtonRole::cancel,
                                          [o = outcome] { o.set("Kept"); })})));
        rows.push_back(ui::Text::verbatim(outcome.get()));
        // The review action is taken from the environment while body runs and kept in the closure,
        // because the press comes later. It may be empty, hence the test before the call.
        rows.push_back(ui::Button(ui::Text::verbatim("Ask for a review"),
                                  [review = ui::environment().requestReview] {
                                      if (review)
                                          review();
                                  })
                           .padding(12));
        rows.push_back(ui::Button(ui::Text::verbatim("Photo access"), [] {
                           vx::SettingsOpener().openSettings();
                       }).padding(12));
        // An std::any gives back only the exact type that was put in. The image is therefore
        // converted to a pointer to ActivityItemSource first; stored as a pointer to
        // ShareableImage it would not be found by a cast to the base type.
        std::vector<std::any> items{std::string("A photo from Vestrix")};
        if (picked.image)
            items.push_back(std::shared_ptr<ui::ActivityItemSource>(
                std::make_shared<vx::ShareableImage>(*picked.image, "Picked photo")));
        // The closure for the share sheet copies the items, so they outlast this run of body.
        ui::AnyView content =
            ui::VStack(std::move(rows), ui::HorizontalAlignment::center, 16)
                .padding(24)
                .sheet(sharing.binding(),
                       [items] { return ui::AnyView(vx::ActivityViewController(items)); })
                .fullScreenCover(drawing.binding(), [d = drawing] {
                    // The toolbar is attached before Wrap puts the navigation view around the
                    // sheet, so the Done button has a bar to land in. Done only clears the flag,
                    // and the cover closes because of that.
                    return ui::AnyView(DrawSheet{})
                        .toolbar({ui::ToolbarItem{
                            ui::ToolbarItemPlacement::cancellationAction,
                            ui::Button(ui::Text::verbatim("Done"), [d] { d.set(false); })}})
                        .modifier(Wrap{});
                });
        return vx::messageAlert(content, alerting.binding(), "general_error", "ok");
    }
};

// What assistive technology reads on a titled screen: symbols beside titles, a label, a lone
// symbol, and a progress layer over actions that fades out once its work is done, as on the
// result screen.
struct ReadingScreen : ui::View<ReadingScreen> {
    // Starts true, so the screen opens with the progress layer showing. Finish sets it to false,
    // and nothing on this screen sets it back.
    ui::State<bool> working{true};
    // Counts the presses that reached Save, and is shown as text so that a press stopped by the
    // progress state can be noticed.
    ui::State<int> saves{0};
    ui::State<bool> keep{false};
    ui::State<bool> untitled{false};

    ui::AnyView body() const {
        const bool busy = working.get();
        auto work = working;
        auto saved = saves;
        // While work goes on, Save stays in the tree but is fully transparent and takes no
        // presses. Opacity alone would hide it and still leave it to be pressed.
        ui::AnyView actions = ui::AnyView(ui::Button(ui::Text::verbatim("Save"),
                                                     [saved] { saved.set(saved.get() + 1); }))
                                  .padding(12)
                                  .opacity(busy ? 0 : 1)
                                  .allowsHitTesting(!busy);
        // Faded out rather than removed when the work ends. Both layers are always laid out and
        // only their opacities swap, 0 and 1 becoming 1 and 0, so the row keeps its size.
        ui::AnyView progress =
            ui::AnyView(ui::VStack({ui::Spacer(0), ui::Text::verbatim("Working…"),
                                    ui::AnyView(ui::ProgressView())
                                        .progressViewStyle(ui::ProgressViewStyle::circular),
                                    ui::Spacer(0)}))
                .opacity(busy ? 1 : 0);
        // The buttons with empty actions are there to be read, not pressed. The row with the
        // chevron is combined into a single element, so its two words are read together and not as
        // separate stops.
        return ui::AnyView(
                   ui::VStack({
                       ui::Button(ui::HStack({ui::Image::system("heart"),
                                              ui::Text::verbatim("Social media")}),
                                  [] {}),
                       ui::Button(ui::Label(ui::Text::verbatim("Saved"), "checkmark.circle.fill"),
                                  [] {}),
                       ui::Button(ui::Image::system("xmark.circle.fill"), [] {}),
                       ui::HStack({ui::Image::system("checkmark.shield"),
                                   ui::Text::verbatim("Kept on this computer")}),
                       ui::HStack({ui::Text::verbatim("Photo"), ui::Image::system("chevron.right"),
                                   ui::Text::verbatim("Finished")})
                           .accessibilityElement(ui::AccessibilityChildBehavior::combine),
                       ui::Button(ui::Text::verbatim("Finish"),
                                  [work] {
                                      // Changing the flag inside withAnimation is what turns the
                                      // swap of opacities into a half-second fade.
                                      ui::withAnimation(ui::Animation::easeInOut(0.5),
                                                        [&] { work.set(false); });
                                  }),
                       ui::AnyView(ui::ZStack({actions, progress}, ui::Alignment::center()))
                           .frame(std::nullopt, 156),
                       ui::Text::verbatim("Saves " + std::to_string(saves.get())),
                       ui::Toggle(ui::Text::verbatim("Keep originals"), keep.binding()),
                       ui::Button(ui::Text::verbatim("Untitled sheet"),
                                  [u = untitled] { u.set(true); }),
                   }))
            .navigationTitle(ui::Text::verbatim("Reading"))
            .sheet(untitled.binding(), [] {
                // Unlike the screen below it, this stack gets no navigation title, so the sheet
                // has none to be named by.
                return ui::NavigationStack(ui::Text::verbatim("A screen without a title"));
            });
    }
};

// Two grids of two rows, the first row shorter: pictures as the editor's tap offers them (each
// fitted into at most 250 points, whatever its own size), and words of unlike lengths.
struct GridScreen : ui::View<GridScreen> {
    ui::AnyView body() const {
        // Makes a one-colour picture of the given size inside a button, named for assistive
        // technology because the picture has no text of its own.
        const auto picture = [](const char* name, double width, double height, double red) {
            // A constant colour image has no bounds, so it has to be cropped before it has a size
            // and a ratio to lay out.
            const auto image = ci::CIImage::constantColor(ci::CIColor(red, 0.5, 0.8))
                                   .cropped(cg::CGRect(0, 0, width, height));
            // With no ratio given, the picture's own is used. Fitted into the full 250 by 250, the
            // 200 by 240 picture comes to about 208 by 250 and the 180 by 120 one to 250 by about
            // 167.
            return ui::AnyView(
                       ui::Button(ui::AnyView(vx::CIImageView(image))
                                      .aspectRatio(std::nullopt, ui::ContentMode::fit)
                                      .frame(ui::FrameBounds{.maxWidth = 250, .maxHeight = 250}),
                                  [] {}))
                .accessibilityLabel(ui::Text::verbatim(name));
        };
        const auto word = [](const char* text) { return ui::AnyView(ui::Text::verbatim(text)); };
        // In both grids the first row has one cell and the second has two, so the second row sets
        // the number of columns and the first leaves its last column empty.
        return ui::VStack({ui::Grid({ui::GridRow({picture("Small", 40, 40, 0.9)}),
                                     ui::GridRow({picture("Tall", 200, 240, 0.6),
                                                  picture("Wide", 180, 120, 0.3)})}),
                           ui::Grid({ui::GridRow({word("One")}),
                                     ui::GridRow({word("A longer cell"), word("Two")})})})
            .padding(48);
    }
};

// The root of the app: a navigation stack over the home screen, with the picked photo's sheet on
// top. A pick passes through two states: selection holds the picker's item until its load begins,
// and picked holds the decoded result that opens the sheet.
struct TestRoot : ui::View<TestRoot> {
    // Has to be set before the view is used, since the settings destination dereferences it.
    std::shared_ptr<Services> services;
    // Empty means that the home screen is showing; each entry is one screen pushed over it.
    ui::State<std::vector<Route>> path{{}};
    ui::State<std::optional<ph::PhotosPickerItem>> selection{std::nullopt};
    ui::State<std::optional<Picked>> picked{std::nullopt};

    ui::AnyView body() const {
        auto pathState = path;
        auto pickedState = picked;
        auto selectionState = selection;
        ui::AnyView home = ui::AnyView(vx::HomeView(selection.binding(),
                                                    [pathState] {
                                                        // The path is copied, extended and set back as a
                                                        // whole, because it is the call to set that tells
                                                        // the State about the change.
                                                        auto routes = pathState.get();
                                                        routes.push_back(Route::settings);
                                                        pathState.set(routes);
                                                    }))
                               .navigationBarHidden(true)
                               .navigationDestination<Route>([services = services](const Route&) {
                                   // The destination captures the shared pointer instead of this
                                   // view. There is one route, so the argument need not be looked
                                   // at.
                                   return services->settings->makeView(false).navigationTitle(
                                       ui::Text("settings"));
                               });
        auto current = selection.get();
        return ui::NavigationStack(path.binding(), home)
            .onChange(current.has_value() ? *current->itemIdentifier() : std::string(),
                      [selectionState, pickedState] {
                          // This runs when the watched identifier changes, which includes the
                          // change back to an empty string made by the reset below. That second
                          // run finds no item and returns.
                          auto item = selectionState.get();
                          if (!item)
                              return;
                          // Cleared before the load starts, so that picking the same photo again
                          // is a change once more. If the selection stayed, the identifier would
                          // be equal and nothing would run.
                          selectionState.set(std::nullopt);
                          // The exception is not looked at: a failed load arrives without data,
                          // leaves the image empty and still opens the sheet.
                          item->loadTransferable([pickedState, id = item->itemIdentifier()](
                                                     std::optional<std::vector<std::uint8_t>> data,
                                                     std::exception_ptr) {
                              std::optional<cg::CGImage> image;
                              if (data) {
                                  ci::CIImageOptions options;
                                  // Turns the pixels the way the file's orientation says, so that
                                  // later users of the image need no orientation of their own.
                                  options.applyOrientationProperty = true;
                                  // Renders the decoded photo over its whole extent into a bitmap.
                                  // Data that is not a readable image leaves the result empty.
                                  if (auto decoded = ci::CIImage::fromData(*data, options))
                                      image = ci::CIContext().createCGImage(*decoded,
                                                                            decoded->extent());
                              }
                              // The completion may come on another thread, so the result is posted
                              // and the State is written on the main executor. The bitmap is
                              // finished by then, which keeps the decoding out of the posted task.
                              concurrency::MainExecutor::shared().post(
                                  [pickedState, picked = Picked{id.value_or(""), image}] {
                                      pickedState.set(picked);
                                  });
                          });
                      })
            .sheet(picked.binding(), [](const Picked& p) {
                // The empty braces initialise the View base, which comes first in the aggregate;
                // the photo then fills the first member and the flags keep their defaults.
                return ui::AnyView(PickedSheet{{}, p});
            });
    }
};

} // namespace

// Returns 2 for bad arguments, 1 when the host cannot start and 0 after it has stopped.
int main(int argc, char** argv) {
    std::string page;
    // Port 0 conventionally leaves the choice to the system; the "bound" line tells which address
    // is in use.
    int port = 0;
    std::size_t maximumUploadMegabytes = 64;
    std::string screen;
    // Each option takes a value and is matched only if one follows, so a trailing "--port" ends in
    // the usage message, as does a screen name other than the two known ones. An upload limit that
    // is no number, zero or negative becomes 1. Assets are registered at once, so the option may
    // be given more than once.
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--page" && i + 1 < argc)
            page = argv[++i];
        else if (argument == "--port" && i + 1 < argc)
            port = std::atoi(argv[++i]);
        else if (argument == "--max-upload-mb" && i + 1 < argc)
            maximumUploadMegabytes = static_cast<std::size_t>(std::max(1, std::atoi(argv[++i])));
        else if (argument == "--assets" && i + 1 < argc)
            ui::AssetCatalog::shared().addImages(argv[++i]);
        else if (argument == "--screen" && i + 1 < argc &&
                 (std::string(argv[i + 1]) == "reading" || std::string(argv[i + 1]) == "grid"))
            screen = argv[++i];
        else {
            std::fprintf(stderr,
                         "usage: browser_test_server --page DIR [--port N] [--max-upload-mb N] "
                         "[--assets DIR] [--screen reading|grid]\n");
            return 2;
        }
    }
    // SIGINT and SIGTERM are taken by one thread that asks the host to stop; every other thread
    // (made after this) has them blocked.
    sigset_t signals;
    // A signal set has to be initialised before signals are added to it.
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // New threads inherit this mask, so it has to be set before the library or the host can start
    // any. In a thread that left the signals unblocked, their default action would end the process
    // before the host could stop in order.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    auto library = std::make_shared<ph::PHPhotoLibrary>(ph::PHPhotoLibrary::defaultFolder());
    // The same library serves as the shared instance, the host's option and the source of the
    // permission reports, so all three see the same photos and access.
    ph::PHPhotoLibrary::setShared(library);
    auto services = std::make_shared<Services>();

    ui::browser::BrowserHostOptions options;
    options.port = static_cast<std::uint16_t>(port);
    options.pageFolder = page;
    options.library = library;
    // Shifting by 20 turns megabytes into bytes: the default 64 becomes 67,108,864.
    options.maximumUploadBytes = maximumUploadMegabytes << 20;
    // Looks the key up in the app's strings first and then fills in the arguments.
    options.localizer = [](const std::string& key,
                           const std::vector<ui::FormatArgument>& arguments) {
        return ui::localizeByKey(foundation::localized(key), arguments);
    };
    TestRoot root;
    root.services = services;
    // With no screen named, the app itself is served. The reading screen gets a navigation stack
    // around it because it sets a navigation title; the grid screen sets none and is used bare.
    ui::browser::BrowserHost host(screen == "reading"
                                      ? ui::NavigationStack(ui::AnyView(ReadingScreen{}))
                                  : screen == "grid" ? ui::AnyView(GridScreen{})
                                                     : ui::AnyView(root),
                                  options);
    try {
        host.start();
    } catch (const std::exception& error) {
        // Leaving here comes before the waiter is made. Returning with an unjoined std::thread
        // would terminate the process.
        std::fprintf(stderr, "browser_test_server: %s\n", error.what());
        return 1;
    }
    // The host is captured by reference, which holds because main joins this thread before the
    // host is destroyed.
    std::thread waiter([&host, signals] {
        int received = 0;
        // Takes the blocked signal off the pending set, so no handler is needed and stop can be
        // called from ordinary thread code.
        sigwait(&signals, &received);
        host.stop();
    });
    // The app's lifecycle as the notification centre carries it, for the tests to read.
    std::vector<foundation::NotificationCenter::ObserverToken> lifecycle;
    // Registered before run, so changes that happen while serving are caught. The tokens are kept
    // until main ends.
    for (const char* name : {ui::Application::willResignActiveNotification,
                             ui::Application::didEnterBackgroundNotification,
                             ui::Application::didBecomeActiveNotification})
        lifecycle.push_back(foundation::NotificationCenter::defaultCenter().addObserver(
            name, [name](const foundation::Notification&) {
                // std::endl flushes every line; output to a pipe is otherwise buffered and a
                // waiting test would not see it in time.
                std::cout << "lifecycle " << name << std::endl;
            }));
    // The photo permission as the app hears of it.
    auto permissions = vx::PhotoKitPhotoPermissionStatePublishing::make(library);
    // The subscription is held in a variable until main ends. Both kinds of report are set up
    // before the address is printed, so a reader should look for lines by their first word and not
    // by their position.
    auto permissionSubscription =
        permissions->photoPermissionsPublisher().sink([](vx::PhotoPermissionsState state) {
            std::cout << "access " << vx::rawValue(state) << std::endl;
        });
    // Printed after start, when the address is known, and flushed so that the tests can connect
    // while the process goes on.
    std::cout << "address " << host.address() << "\n"
              << "bound " << host.boundAddress() << std::endl;
    // Keeps the main thread here until the host is stopped, normally by the waiter.
    host.run();
    std::cout << "stopped" << std::endl;
    // The waiter still waits when the host stopped for another reason: wake it.
    pthread_kill(waiter.native_handle(), SIGTERM);
    // A waiter woken by the line above calls stop on a host whose run has already returned, so
    // stop has to bear being called then. The join comes before main's locals are destroyed, since
    // the waiter still refers to the host.
    waiter.join();
    return 0;
}
