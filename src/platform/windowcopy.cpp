// The copy of each frame to the window: zarn's own, through shared-memory images on a connection
// of its own, wherever the X server offers them on a true-colour visual; the library's elsewhere.
//
// The library's copy converts the frame into one shared image and queues its put, which only the
// library's input thread sends, every 10 ms, while it holds the library's lock: the window changes
// 100 times a second whatever the frame rate, and the frame after each batch waits. Here each
// frame is converted through a table of the palette's pixels into one of two shared images and
// put at once on a connection of zarn's own, with the server's completion event; an image is
// written again only after that event, so that no picture shows half of one frame and half of
// another, and no frame waits for the server. Meanwhile the library neither converts nor puts
// anything (a palette change then costs the table alone, and an Expose no repaint of a stale
// image): the next frame repaints the whole window.
#include "platform/windowcopy.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xalleg.h>

#include <cstring>

#include "platform/xwatch.h"

namespace {

// The visual's depths whose pixels are 32-bit words of three 8-bit channels.
constexpr int DEPTH_24 = 24, DEPTH_32 = 32;
constexpr int PIXEL_BITS = 32;
constexpr unsigned long CHANNEL_MASK = 0xFF;

struct SharedImage {
    XShmSegmentInfo segment = {};
    XImage* image = nullptr;
};

// The X server's side of the copy: two shared images of the window's size, put on a connection
// of zarn's own.
class ShmTarget : public CopyTarget {
  public:
    Display* display = nullptr;
    Window window = 0;
    GC gc = nullptr;
    int width = 0, height = 0;
    int completionType = 0;
    SharedImage images[IMAGES];

    uint8_t* pixels(int image) override {
        return reinterpret_cast<uint8_t*>(images[image].image->data);
    }
    int stride() const override { return images[0].image->bytes_per_line; }
    void put(int image) override {
        XShmPutImage(display, window, gc, images[image].image, 0, 0, 0, 0, width, height, True);
        XFlush(display);
    }
    void takeDone(void (*done)(void*, int), void* presenter) override {
        while (XPending(display) > 0) {
            XEvent ev;
            XNextEvent(display, &ev);
            if (ev.type != completionType) continue;
            const auto& c = reinterpret_cast<const XShmCompletionEvent&>(ev);
            for (int i = 0; i < IMAGES; ++i) {
                if (images[i].segment.shmseg == c.shmseg) done(presenter, i);
            }
        }
    }
};

struct Copy {
    bool keepLibrary = false;
    bool running = false;
    // Set from inside the X library, by the watch's handlers; acted on at the next frame.
    volatile bool failed = false, lost = false;
    ShmTarget target;
    FramePresenter presenter{target};
    PixelLayout layout;
    PixelTable table;
    // The library's own conversion and repaint, put back when zarn's copy ends.
    void (*libraryConversion)(int, int, int, int) = nullptr;
    void (*libraryRepaint)(int, int, int, int) = nullptr;
};
Copy copy;

void onCopyError(const XErrorEvent&) {
    copy.failed = true;
}

void onCopyLost() {
    copy.lost = true;
}

void noRepaint(int, int, int, int) {}

int lowestBit(unsigned long mask) {
    int shift = 0;
    while (shift < PIXEL_BITS && !(mask & (1UL << shift))) ++shift;
    return shift;
}

// The layout of a visual whose channels are 8 bits each, or false.
bool layoutOf(const XVisualInfo& v, PixelLayout& layout) {
    const unsigned long masks[] = {v.red_mask, v.green_mask, v.blue_mask};
    int* shifts[] = {&layout.redShift, &layout.greenShift, &layout.blueShift};
    for (int c = 0; c < 3; ++c) {
        const int shift = lowestBit(masks[c]);
        if (shift > PIXEL_BITS - 8 || masks[c] != CHANNEL_MASK << shift) return false;
        *shifts[c] = shift;
    }
    return true;
}

// The library's window's visual, as zarn's connection knows it, if it is one zarn can copy to.
bool copyableVisual(XVisualInfo& info) {
    XVisualInfo wanted = {};
    wanted.visualid = XVisualIDFromVisual(_xwin.visual);
    int n = 0;
    XVisualInfo* found = XGetVisualInfo(copy.target.display, VisualIDMask, &wanted, &n);
    if (found == nullptr || n < 1) return false;
    info = found[0];
    XFree(found);
    const bool depthFits = _xwin.window_depth == DEPTH_24 || _xwin.window_depth == DEPTH_32;
    return info.c_class == TrueColor && depthFits && layoutOf(info, copy.layout);
}

// A shared image of the window's size, attached by the server; its segment is marked for removal
// at once, so that none is left behind however the run ends.
bool createImage(SharedImage& s, const XVisualInfo& v) {
    ShmTarget& t = copy.target;
    s.image = XShmCreateImage(t.display, v.visual, _xwin.window_depth, ZPixmap, nullptr, &s.segment,
                              t.width, t.height);
    if (s.image == nullptr) return false;
    // The conversion writes each pixel as a word of this processor's.
    const int hostOrder = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? LSBFirst : MSBFirst;
    if (s.image->bits_per_pixel != PIXEL_BITS || s.image->byte_order != hostOrder) return false;
    s.segment.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(s.image->bytes_per_line) * t.height,
                             IPC_CREAT | 0600);
    if (s.segment.shmid < 0) return false;
    void* at = shmat(s.segment.shmid, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1)) {
        shmctl(s.segment.shmid, IPC_RMID, nullptr);
        s.segment.shmid = -1;
        return false;
    }
    s.segment.shmaddr = s.image->data = static_cast<char*>(at);
    s.segment.readOnly = True;
    const bool attached = XShmAttach(t.display, &s.segment);
    XSync(t.display, False);
    shmctl(s.segment.shmid, IPC_RMID, nullptr);
    return attached && !copy.failed;
}

// Frees what the images hold; with the connection still there, the server lets them go too.
void releaseImages(bool connected) {
    for (SharedImage& s : copy.target.images) {
        if (s.image == nullptr) continue;
        if (connected && s.segment.shmaddr != nullptr) XShmDetach(copy.target.display, &s.segment);
        if (s.segment.shmaddr != nullptr) shmdt(s.segment.shmaddr);
        s.image->data = nullptr;  // the segment's, not the X library's to free
        XDestroyImage(s.image);
        s = SharedImage();
    }
}

// Closes zarn's connection and everything on it.
void closeCopy() {
    ShmTarget& t = copy.target;
    const bool connected = t.display != nullptr && !copy.lost;
    if (connected) XSync(t.display, False);
    releaseImages(connected);
    if (t.display != nullptr) {
        unwatchOwnConnection(t.display);
        // On a lost connection these free only what the X library holds: it sends nothing more.
        if (t.gc != nullptr) XFreeGC(t.display, t.gc);
        XCloseDisplay(t.display);
    }
    copy.target = ShmTarget();
    copy.failed = copy.lost = false;
}

// The library stops converting frames into its own image and repainting the window from it, or
// starts again; under its lock, which its input thread holds while it repaints.
void silenceLibrary(bool silent) {
    XLOCK();
    if (silent) {
        XSync(_xwin.display, False);  // the library's queued puts before zarn's first
        copy.libraryConversion = _xwin.screen_to_buffer;
        copy.libraryRepaint = _xwin_window_redrawer;
        _xwin.screen_to_buffer = nullptr;
        _xwin_window_redrawer = noRepaint;
    } else {
        _xwin.screen_to_buffer = copy.libraryConversion;
        _xwin_window_redrawer = copy.libraryRepaint;
    }
    XUNLOCK();
}

bool openCopy() {
    ShmTarget& t = copy.target;
    t.display = XOpenDisplay(DisplayString(_xwin.display));
    if (t.display == nullptr) return false;
    watchOwnConnection(t.display, {onCopyError, onCopyLost});
    XVisualInfo visual;
    if (!XShmQueryExtension(t.display) || !copyableVisual(visual)) return false;
    t.window = _xwin.window;
    t.width = SCREEN_W;
    t.height = SCREEN_H;
    for (SharedImage& s : t.images) {
        if (!createImage(s, visual)) return false;
    }
    XGCValues values = {};
    values.graphics_exposures = False;
    t.gc = XCreateGC(t.display, t.window, GCGraphicsExposures, &values);
    t.completionType = XShmGetEventBase(t.display) + ShmCompletion;
    XSync(t.display, False);
    return !copy.failed && !copy.lost;
}

// Back to the library's copy, after an X error or the loss of zarn's connection.
void fallBack() {
    copy.running = false;
    silenceLibrary(false);
    closeCopy();
}

}  // namespace

bool FramePresenter::present(const BITMAP* frame, const PixelTable& table) {
    target_->takeDone(release, this);
    for (int k = 0; k < CopyTarget::IMAGES; ++k) {
        const int image = (next_ + k) % CopyTarget::IMAGES;
        if (held_[image]) continue;
        convertFrame(frame, table, target_->pixels(image), target_->stride());
        held_[image] = true;
        target_->put(image);
        next_ = (image + 1) % CopyTarget::IMAGES;
        ++shown_;
        return true;
    }
    ++unshown_;
    return false;
}

void FramePresenter::release(void* presenter, int image) {
    static_cast<FramePresenter*>(presenter)->held_[image] = false;
}

bool startWindowCopy() {
    if (copy.keepLibrary || copy.running) return copy.running;
    if (_xwin.display == nullptr || _xwin.window == 0 || SCREEN_W <= 0 || SCREEN_H <= 0) {
        return false;
    }
    if (!openCopy()) {
        closeCopy();
        return false;
    }
    copy.presenter = FramePresenter(copy.target);  // no image held by a server before
    PALETTE palette;
    get_palette(palette);
    copy.table = pixelTable(palette, copy.layout);
    silenceLibrary(true);
    copy.running = true;
    return true;
}

void releaseLibraryImageWithProcess() {
    if (_xwin.display == nullptr) return;
    XLOCK();
    if (_xwin.use_shm && _xwin.shminfo.shmid >= 0) {
        XSync(_xwin.display, False);  // the server has attached it by now
        shmctl(_xwin.shminfo.shmid, IPC_RMID, nullptr);
        // The library's own removal at the end then finds no id: once the segment is gone, its
        // id may name another process's segment.
        _xwin.shminfo.shmid = -1;
    }
    XUNLOCK();
}

void keepLibraryCopy() {
    copy.keepLibrary = true;
}

bool windowCopyRunning() {
    return copy.running;
}

void presentFrame(BITMAP* frame, BITMAP* out) {
    // A frame of another size than the images would be written past them.
    const bool fits = frame->w == copy.target.width && frame->h == copy.target.height;
    if (copy.running && (copy.failed || copy.lost || !fits)) fallBack();
    if (!copy.running) {
        blit(frame, out, 0, 0, 0, 0, frame->w, frame->h);
        return;
    }
    copy.presenter.present(frame, copy.table);
}

void windowCopyPalette(const RGB* palette) {
    if (copy.running) copy.table = pixelTable(palette, copy.layout);
}

uint64_t framesPut() {
    return copy.presenter.shown();
}

uint64_t framesUnshown() {
    return copy.presenter.unshown();
}

void stopWindowCopy() {
    if (!copy.running) return;
    copy.running = false;
    silenceLibrary(false);
    closeCopy();
}
