// A stand-in display driver for headless runs that load palettes.
#pragma once

#include <allegro.h>

#include <vector>

// Without a graphics mode the library has no display driver, and vsync() (which makePalette calls,
// on start-up and on the C key) dereferences it and crashes. While a StandInDisplay exists it
// plays the display driver: it records every retrace wait and every palette upload, in order, and
// lends the library an 8-bit memory bitmap as the screen (set_palette_range reads the screen's
// colour depth). With record false it only counts, for long runs. The library must have been
// started (headlessAllegro()).
class StandInDisplay {
  public:
    struct Upload {
        int from, to;
        int vsyncsBefore;  // retrace waits seen before this upload
        PALETTE pal;
    };
    static inline int vsyncs = 0;
    static inline int uploadCount = 0;
    static inline std::vector<Upload> uploads;
    static inline bool recording = true;

    explicit StandInDisplay(bool record = true)
        : fakeScreen(create_bitmap(16, 16)), savedDriver(gfx_driver), savedScreen(screen) {
        reset();
        recording = record;
        driver.name = driver.desc = driver.ascii_name = "stand-in";
        driver.vsync = [] { ++vsyncs; };
        driver.set_palette = [](const RGB* p, int from, int to, int) {
            ++uploadCount;
            if (!recording) return;
            Upload u{from, to, vsyncs, {}};
            for (int i = from; i <= to; ++i) u.pal[i] = p[i];
            uploads.push_back(u);
        };
        gfx_driver = &driver;
        screen = fakeScreen;
    }
    StandInDisplay(const StandInDisplay&) = delete;
    StandInDisplay& operator=(const StandInDisplay&) = delete;
    ~StandInDisplay() {
        gfx_driver = savedDriver;
        screen = savedScreen;
        destroy_bitmap(fakeScreen);
    }

    // Forgets what was recorded so far.
    static void reset() {
        vsyncs = 0;
        uploadCount = 0;
        uploads.clear();
    }

  private:
    GFX_DRIVER driver{};
    BITMAP* fakeScreen;
    GFX_DRIVER* savedDriver;
    BITMAP* savedScreen;
};
