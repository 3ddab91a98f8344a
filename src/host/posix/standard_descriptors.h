// The three standard descriptors, made safe before anything else is opened.
#pragma once

namespace kartomix {

// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null, so that no file the
// program opens later can become one of them and receive its reports or beeps.
void openClosedStandardDescriptors();

}  // namespace kartomix
