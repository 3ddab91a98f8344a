// A probe that includes the program itself: it breaks the order of the folders as a file of
// dos/, and keeps it as a file of tools/.
#include "app/kartomix.h"
