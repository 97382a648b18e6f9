// The copy of each frame to the window: zarn's own, through shared-memory images on a connection
// of its own, wherever the X server offers them on a true-colour visual; the library's elsewhere.
#pragma once

#include <allegro.h>

#include <cstdint>

#include "platform/frameconvert.h"

// What the presenter asks of the X server, so that a test can stand in for it: images to write
// the frame into, the put of one to the window, and the server's word that it is done with one.
class CopyTarget {
  public:
    static constexpr int IMAGES = 2;
    virtual ~CopyTarget() = default;
    virtual uint8_t* pixels(int image) = 0;
    virtual int stride() const = 0;
    // Has the server copy the image to the window, and report when it has read it all.
    virtual void put(int image) = 0;
    // Calls done for each image the server has finished with since the last call.
    virtual void takeDone(void (*done)(void* presenter, int image), void* presenter) = 0;
};

// Which image the next frame goes into. An image the server holds (from its put until the server
// says it is done with it) is never written; when both are held, the frame is left unshown and
// the next frame goes into the first image freed, so that no frame waits for the server.
class FramePresenter {
  public:
    explicit FramePresenter(CopyTarget& target) : target_(&target) {}
    // True when the frame went to the window.
    bool present(const BITMAP* frame, const PixelTable& table);
    uint64_t shown() const { return shown_; }
    uint64_t unshown() const { return unshown_; }

  private:
    static void release(void* presenter, int image);
    CopyTarget* target_;
    bool held_[CopyTarget::IMAGES] = {};
    int next_ = 0;
    uint64_t shown_ = 0, unshown_ = 0;
};

// Starts zarn's own copy to the library's window, frames of the window's size, with the palette
// the library has now; false, with nothing changed, where the server offers no shared-memory
// images on a true-colour visual of 24 or 32 bits, or refuses them. Call after the graphics mode
// is set. While it runs, the library does not draw into the window itself.
bool startWindowCopy();
// Marks the library's own shared image, made by the graphics mode, for removal by the system once
// the process and the X server let go of it: the library removes it only when it destroys its
// window, so that a run ended by a signal would otherwise leave it behind for good. Call once the
// mode is set.
void releaseLibraryImageWithProcess();
// Never starts zarn's copy, for a build that keeps the library's.
void keepLibraryCopy();
// Whether zarn's copy is in use now.
bool windowCopyRunning();
// The frame to the window: by zarn's copy while it runs, else by the library's blit to out. An X
// error on the copy's connection, or its loss, ends zarn's copy and the library's takes over.
void presentFrame(BITMAP* frame, BITMAP* out);
// The palette that the library now has, for the frames to come.
void windowCopyPalette(const RGB* palette);
// Frames that went to the window, and frames left unshown because the server held both images.
uint64_t framesPut();
uint64_t framesUnshown();
// Ends zarn's copy and gives the window back to the library; call before the library is stopped.
void stopWindowCopy();
