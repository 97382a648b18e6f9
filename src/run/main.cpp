// The process entry point; built a second time as a program whose copy of each frame to the
// window is always the library's, to be measured beside zarn's own.
#include "platform/windowcopy.h"
#include "run/app.h"

int main(int argc, char** argv) {
#ifdef ZARN_LIBRARY_COPY
    keepLibraryCopy();
#endif
    return appMain(argc, argv);
}
