/*
 * Each app window is a GTK toplevel whose only child is a node-less QuorinView; that widget is
 * handed to the WindowContent, which puts the view tree's widgets into it. The view's resize
 * callback passes new sizes and scales to the content. A click gesture on the toplevel maps
 * presses into content coordinates. The window's background follows the root view's colour and the
 * desktop scheme, and scheme changes reach the main thread through a weak pointer. Screenshots are
 * queued as PendingShot records that wait for the next after-paint (or a timeout) before the
 * content is rendered into a PNG. GtkBackend tracks live windows through Owned wrappers, so a
 * screenshot goes to the newest window still open.
 */
#include "ui/gtk/gtk_window_backend.h"

#include <gtk/gtk.h>

#include <cmath>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/notification_hub.h"
#include "base/run_loop.h"
#include "base/trace.h"
#include "platform/desktop/desktop_state.h"
#include "ui/gtk/gtk_frame_clock.h"
#include "ui/gtk/gtk_view.h"
#include "ui/gtk/geometry.h"

namespace quorin::ui {
namespace {

// How long a screenshot waits for the frame in progress before it renders
// what the widgets hold (a window the desktop does not paint, say).
constexpr guint kScreenshotFrameWaitMs = 1000;

// All screenshot failures share one domain and code 1; only the message tells them apart.
SystemError screenshotError(std::string message) {
  SystemError error;
  error.domain = "QuorinScreenshotErrorDomain";
  error.code = 1;
  error.localizedDescription = std::move(message);
  return error;
}

// Renders `widget` with `renderer` into a PNG without an alpha channel, at
// `scale` pixels a point.
Result<std::string> renderPng(GtkWidget* widget, GskRenderer* renderer, int scale, const GdkRGBA& underlay) {
  // Allocated size in points, zero until the first allocation.
  const int width = gtk_widget_get_width(widget);
  const int height = gtk_widget_get_height(widget);
  if (width <= 0 || height <= 0) return screenshotError("the window has no content yet");
  GtkSnapshot* snapshot = gtk_snapshot_new();
  // The target is in device pixels: 400x300 points at scale 2 gives an 800x600 rectangle. The
  // underlay fills it before the scale transform, and the scale then maps the widget's point
  // coordinates onto those pixels.
  graphene_rect_t pixels = quorin::ui::rectAt(0, 0, static_cast<float>(width * scale), static_cast<float>(height * scale));
  // Opaque whatever the views draw: the system background first.
  gtk_snapshot_append_color(snapshot, &underlay, &pixels);
  gtk_snapshot_scale(snapshot, static_cast<float>(scale), static_cast<float>(scale));
  // The paintable draws the widget as it now stands, at width x height points under the scale
  // transform.
  GdkPaintable* paintable = gtk_widget_paintable_new(widget);
  gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snapshot), width, height);
  g_object_unref(paintable);
  // Consumes the snapshot; the node and texture references are dropped once they have been used.
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  if (node == nullptr) return screenshotError("nothing was drawn");
  GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &pixels);
  gsk_render_node_unref(node);
  if (texture == nullptr) return screenshotError("the renderer made no picture");
  const int textureWidth = gdk_texture_get_width(texture);
  const int textureHeight = gdk_texture_get_height(texture);
  // Cairo's RGB24 is the texture's default download format with the alpha
  // byte ignored: the PNG written has no alpha channel.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, textureWidth, textureHeight);
  // Cairo requires a flush before writing into an image surface's data directly and mark_dirty
  // afterwards.
  cairo_surface_flush(surface);
  // Rows are written at the surface's stride, which may exceed four bytes times the width.
  gdk_texture_download(texture, cairo_image_surface_get_data(surface),
                       static_cast<gsize>(cairo_image_surface_get_stride(surface)));
  cairo_surface_mark_dirty(surface);
  g_object_unref(texture);
  std::string png;
  // The callback appends each chunk to `png`; returning success keeps cairo writing.
  cairo_status_t written = cairo_surface_write_to_png_stream(
      surface,
      [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(surface);
  if (written != CAIRO_STATUS_SUCCESS) return screenshotError(std::string("PNG: ") + cairo_status_to_string(written));
  return png;
}

// Dark scheme picks the colour's dark variant; any other scheme picks the light one.
GdkRGBA colorOf(const UIColor& color, ColorScheme scheme) {
  const std::string hex =
      color.hexString(scheme == ColorScheme::Dark ? UIUserInterfaceStyle::Dark : UIUserInterfaceStyle::Light);
  GdkRGBA rgba{1, 1, 1, 1};
  gdk_rgba_parse(&rgba, hex.c_str());
  return rgba;
}

class GtkBackend;

// One GTK toplevel: its content is a QuorinView without a node (the root
// view's system background), whose only child is the root view's widget.
class GtkNativeWindow final : public NativeWindow {
 public:
  // The settings are held by reference, so the backend that owns them must outlive every window.
  GtkNativeWindow(GtkWindowSettings& settings, const CGRect& frame);
  ~GtkNativeWindow() override;

  void setRootView(UIView* view) override {
    rootView_ = view;
    updateBackground();
  }
  // Presents the window; its first painted frame is traced
  // ({"op":"window.firstFrame"}).
  void show() override;

  // `done` runs once, from finishShot, on the main thread.
  void screenshotPng(std::function<void(Result<std::string>)> done);

 private:
  struct PendingShot;
  void updateBackground();
  void stopWatchingFirstFrame();
  void contentResized(int width, int height);
  // A point of the window in the content's (the root view's) coordinates.
  graphene_point_t contentPoint(double x, double y) const {
    graphene_point_t in = quorin::ui::pointAt(static_cast<float>(x), static_cast<float>(y));
    graphene_point_t out = in;
    // When the two widgets cannot be related, the window point is used unchanged.
    if (!gtk_widget_compute_point(window_, content_, &in, &out)) out = in;
    return out;
  }
  static void finishShot(PendingShot* shot);

  GtkWindowSettings& settings_;
  GtkWidget* window_ = nullptr;   // owned: destroyed with this object
  // Owned by the window as its child, so it goes when the window is destroyed.
  GtkWidget* content_ = nullptr;  // the window's child
  UIView* rootView_ = nullptr;
  // Last computed background; also the opaque underlay of screenshots.
  GdkRGBA background_{1, 1, 1, 1};
  // Stays 0 when there is no desktop state to observe.
  NotificationHub::ObserverId schemeObserver_ = 0;
  // Tells posted work whether the window is still there.
  std::shared_ptr<GtkNativeWindow*> alive_;
  // Last size and scale passed to the content, starting from the launch frame and scale 1.
  double width_ = 0, height_ = 0;
  int scale_ = 1;
  // Requests not yet finished; finishShot is the only place that removes them.
  std::vector<PendingShot*> shots_;
  // Referenced while the first-frame handler is connected; both are cleared together.
  GdkFrameClock* firstFrameClock_ = nullptr;
  gulong firstFrameHandler_ = 0;
};

// One screenshot request. A zero handler or source id, or a null clock, means that part is not
// armed, so finishShot disarms whichever remain.
struct GtkNativeWindow::PendingShot {
  GtkNativeWindow* window;
  std::function<void(Result<std::string>)> done;
  gulong paintHandler = 0;
  guint timeout = 0;
  guint idle = 0;
  GdkFrameClock* clock = nullptr;
};

GtkNativeWindow::GtkNativeWindow(GtkWindowSettings& settings, const CGRect& frame)
    : settings_(settings), alive_(std::make_shared<GtkNativeWindow*>(this)), width_(frame.width),
      height_(frame.height) {
  window_ = gtk_window_new();
  // A reference of our own keeps window_ valid until the destructor's unref, even past
  // gtk_window_destroy.
  g_object_ref_sink(window_);
  gtk_window_set_title(GTK_WINDOW(window_), settings_.title.c_str());
  gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
  gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(std::lround(frame.width)),
                              static_cast<int>(std::lround(frame.height)));
  // No node and no measurer: the view draws only its base colour, with its children on top.
  content_ = quorin_view_new(nullptr, nullptr);
  quorin_view_set_resize_callback(
      QUORIN_VIEW(content_),
      [](QuorinView*, int width, int height, gpointer data) {
        static_cast<GtkNativeWindow*>(data)->contentResized(width, height);
      },
      this);
  gtk_window_set_child(GTK_WINDOW(window_), content_);
  // Returning TRUE keeps GTK from closing the window itself; the app is told through `closed`
  // instead.
  g_signal_connect(window_, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer data) -> gboolean {
                     auto* self = static_cast<GtkNativeWindow*>(data);
                     if (self->settings_.closed) self->settings_.closed();
                     return TRUE;  // the window goes with the app's teardown
                   }),
                   this);

  // A primary-button click or a touch on the content: the press tracker,
  // in root-view coordinates, as `quorin tap` does.
  GtkGesture* click = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), GDK_BUTTON_PRIMARY);
  gtk_gesture_single_set_touch_only(GTK_GESTURE_SINGLE(click), FALSE);
  gtk_gesture_single_set_exclusive(GTK_GESTURE_SINGLE(click), TRUE);
  // The controller sits on the toplevel, so x and y are window coordinates; contentPoint converts
  // them to root-view points.
  g_signal_connect(click, "pressed", G_CALLBACK(+[](GtkGestureClick*, int, double x, double y, gpointer data) {
                     auto* self = static_cast<GtkNativeWindow*>(data);
                     graphene_point_t at = self->contentPoint(x, y);
                     if (self->settings_.content) self->settings_.content->pointerDown(at.x, at.y);
                   }),
                   this);
  g_signal_connect(click, "released", G_CALLBACK(+[](GtkGestureClick*, int, double x, double y, gpointer data) {
                     auto* self = static_cast<GtkNativeWindow*>(data);
                     graphene_point_t at = self->contentPoint(x, y);
                     if (self->settings_.content) self->settings_.content->pointerUp(at.x, at.y);
                   }),
                   this);
  // The click ended without a release (the pointer went too far, a grab):
  // no press.
  g_signal_connect(click, "stopped", G_CALLBACK(+[](GtkGestureClick* gesture, gpointer data) {
                     auto* self = static_cast<GtkNativeWindow*>(data);
                     if (gtk_gesture_is_active(GTK_GESTURE(gesture)) && self->settings_.content) {
                       self->settings_.content->pointerCancel();
                     }
                   }),
                   this);
  // On the toplevel, not on the view widgets, so every press on the content reaches this one
  // gesture.
  gtk_widget_add_controller(window_, GTK_EVENT_CONTROLLER(click));

  // The content receives the container before the window is presented, so it can fill it before
  // the first allocation.
  if (settings_.content != nullptr) settings_.content->attachContainer(content_);
  if (settings_.frameClock != nullptr) settings_.frameClock->attach(content_);
  // The root view's background follows the desktop's scheme while it
  // changes (the state stays as given with --appearance). The hub may call
  // from any thread; the widget is changed on the main thread. The state
  // posts its change on its own hub.
  if (settings_.desktopState != nullptr) {
    // The observer captures a weak pointer and posts to the main run loop; a task that runs after
    // the window is gone finds the lock failing and does nothing.
    schemeObserver_ = settings_.desktopState->hub().addObserver(
        std::string(kColorSchemeDidChangeNotification), [weak = std::weak_ptr<GtkNativeWindow*>(alive_)] {
          MainRunLoop::shared().post([weak] {
            if (std::shared_ptr<GtkNativeWindow*> self = weak.lock()) (*self)->updateBackground();
          });
        });
  }
  // Initial colour: no root view is set yet, so it is the system background in the current scheme.
  updateBackground();
}

GtkNativeWindow::~GtkNativeWindow() {
  // Removing the observer first stops new posts; alive_.reset below turns any task already posted
  // into a no-op.
  if (settings_.desktopState != nullptr) settings_.desktopState->hub().removeObserver(schemeObserver_);
  stopWatchingFirstFrame();
  alive_.reset();
  // Iterates over a copy because finishShot erases from shots_.
  for (PendingShot* shot : std::vector<PendingShot*>(shots_)) {
    shot->done(screenshotError("the window was closed"));
    // Cleared so that finishShot skips rendering and `done` runs only once.
    shot->done = nullptr;
    finishShot(shot);
  }
  // Content and frame clock let go of the widget before the window is destroyed.
  if (settings_.content != nullptr) settings_.content->attachContainer(nullptr);
  if (settings_.frameClock != nullptr) settings_.frameClock->attach(nullptr);
  // Destroy, then drop the reference taken by ref_sink.
  gtk_window_destroy(GTK_WINDOW(window_));
  g_object_unref(window_);
}

void GtkNativeWindow::show() {
  gtk_window_present(GTK_WINDOW(window_));
  GdkFrameClock* clock = gtk_widget_get_frame_clock(window_);
  // A second show() connects no second handler; with no clock yet, the first frame goes untraced.
  if (clock == nullptr || firstFrameHandler_ != 0) return;
  firstFrameClock_ = GDK_FRAME_CLOCK(g_object_ref(clock));
  firstFrameHandler_ = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](gpointer data) {
                                                  auto* self = static_cast<GtkNativeWindow*>(data);
                                                  // A paint before the content has a width does not
                                                  // count; the handler stays connected until one does.
                                                  if (gtk_widget_get_width(self->content_) <= 0) return;
                                                  Trace::record({{"op", "window.firstFrame"}});
                                                  self->stopWatchingFirstFrame();
                                                }),
                                                this);
}

void GtkNativeWindow::stopWatchingFirstFrame() {
  // Does nothing when no watch is active, so both the destructor and the handler can call it.
  if (firstFrameHandler_ != 0) g_signal_handler_disconnect(firstFrameClock_, firstFrameHandler_);
  firstFrameHandler_ = 0;
  if (firstFrameClock_ != nullptr) g_object_unref(firstFrameClock_);
  firstFrameClock_ = nullptr;
}

void GtkNativeWindow::updateBackground() {
  // Without a desktop state the scheme is Light. The root view's own background wins; otherwise
  // the system background is used, e.g. no root view with a Dark scheme gives the system
  // background's dark hex.
  const ColorScheme scheme = settings_.desktopState != nullptr ? settings_.desktopState->colorScheme() : ColorScheme::Light;
  const std::optional<UIColor>& color = rootView_ != nullptr ? rootView_->backgroundColor() : std::nullopt;
  background_ = colorOf(color.value_or(UIColor::systemBackgroundColor()), scheme);
  quorin_view_set_base_color(QUORIN_VIEW(content_), &background_);
}

void GtkNativeWindow::contentResized(int width, int height) {
  const int scale = gtk_widget_get_scale_factor(content_);
  // Reports only real changes: an 800x600 allocation at scale 1 after an 800x600 launch frame is
  // not reported, but the same size at scale 2 is.
  if (width == width_ && height == height_ && scale == scale_) return;
  width_ = width;
  height_ = height;
  scale_ = scale;
  if (settings_.content != nullptr) settings_.content->resized(width, height, scale);
}

// The single exit for a request, reached from the idle after a paint, the timeout, the destructor,
// or at once when there is no clock. The first path to arrive disarms the others, so a request
// finishes only once.
void GtkNativeWindow::finishShot(PendingShot* shot) {
  GtkNativeWindow* self = shot->window;
  if (shot->paintHandler != 0) g_signal_handler_disconnect(shot->clock, shot->paintHandler);
  if (shot->timeout != 0) g_source_remove(shot->timeout);
  if (shot->idle != 0) g_source_remove(shot->idle);
  if (shot->clock != nullptr) g_object_unref(shot->clock);
  // Always found: every request is pushed on creation and erased only here.
  self->shots_.erase(std::find(self->shots_.begin(), self->shots_.end(), shot));
  if (shot->done) {
    // Null until the window is realized; then the request fails instead of rendering.
    GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(self->window_));
    if (renderer == nullptr) {
      shot->done(screenshotError("the window is not shown"));
    } else {
      // Rendered at the content's current scale, over the window's background.
      shot->done(renderPng(self->content_, renderer, gtk_widget_get_scale_factor(self->content_), self->background_));
    }
  }
  delete shot;
}

void GtkNativeWindow::screenshotPng(std::function<void(Result<std::string>)> done) {
  auto* shot = new PendingShot{this, std::move(done)};
  shots_.push_back(shot);
  GdkFrameClock* clock = gtk_widget_get_frame_clock(content_);
  // Without a frame clock, nothing will paint: the request finishes at once, calling `done` before
  // this returns.
  if (clock == nullptr) {
    finishShot(shot);
    return;
  }
  // After the next frame's layout and paint: every commit applied before
  // this call has been allocated by then.
  shot->clock = GDK_FRAME_CLOCK(g_object_ref(clock));
  // The handler disconnects itself, so later frames do not fire it again, and defers the render to
  // an idle.
  shot->paintHandler = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](gpointer data) {
                                                  auto* pending = static_cast<PendingShot*>(data);
                                                  g_signal_handler_disconnect(pending->clock, pending->paintHandler);
                                                  pending->paintHandler = 0;
                                                  // Outside the frame clock's own signal.
                                                  pending->idle = g_idle_add_once(
                                                      [](gpointer inner) {
                                                        auto* later = static_cast<PendingShot*>(inner);
                                                        later->idle = 0;
                                                        finishShot(later);
                                                      },
                                                      pending);
                                                }),
                                                shot);
  // If no paint arrives within kScreenshotFrameWaitMs, the widgets are rendered as they stand;
  // finishShot removes the paint handler or idle still armed.
  shot->timeout = g_timeout_add_once(kScreenshotFrameWaitMs, [](gpointer data) {
    auto* pending = static_cast<PendingShot*>(data);
    pending->timeout = 0;
    finishShot(pending);
  }, shot);
  // Schedules a frame, so after-paint fires even when nothing has changed.
  gtk_widget_queue_draw(content_);
}

class GtkBackend final : public GtkWindowBackend {
 public:
  explicit GtkBackend(GtkWindowSettings settings) : settings_(std::move(settings)) {}

  std::unique_ptr<NativeWindow> createWindow(const CGRect& frame) override {
    auto window = std::make_unique<GtkNativeWindow>(settings_, frame);
    windows_.push_back(window.get());
    // The Owned wrapper erases the window from windows_ when the caller drops it.
    return std::unique_ptr<NativeWindow>(new Owned(std::move(window), windows_));
  }
  bool draws() const override { return true; }

  void screenshotPng(std::function<void(Result<std::string>)> done) override {
    if (windows_.empty()) {
      done(screenshotError("no window is shown"));
      return;
    }
    // The most recently created window that is still open.
    windows_.back()->screenshotPng(std::move(done));
  }

 private:
  // Keeps the backend's list of windows as they come and go.
  class Owned final : public NativeWindow {
   public:
    Owned(std::unique_ptr<GtkNativeWindow> window, std::vector<GtkNativeWindow*>& list)
        : window_(std::move(window)), list_(list) {}
    // The body runs before the window_ member is destroyed, so the list entry is gone before the
    // window is torn down.
    ~Owned() override { list_.erase(std::find(list_.begin(), list_.end(), window_.get())); }
    void setRootView(UIView* view) override { window_->setRootView(view); }
    void show() override { window_->show(); }

   private:
    std::unique_ptr<GtkNativeWindow> window_;
    std::vector<GtkNativeWindow*>& list_;
  };

  GtkWindowSettings settings_;
  std::vector<GtkNativeWindow*> windows_;
};

}  // namespace

// FALSE when no display can be opened.
bool openGtkDisplay() { return gtk_init_check() != FALSE; }

std::unique_ptr<GtkWindowBackend> newGtkWindowBackend(GtkWindowSettings settings) {
  return std::make_unique<GtkBackend>(std::move(settings));
}

}  // namespace quorin::ui
