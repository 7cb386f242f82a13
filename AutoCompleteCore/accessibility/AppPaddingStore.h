#pragma once
// The padding store lives with the overlay, its main reader; field reading keeps this include.
#include "AutoCompleteCore/overlay/AppPaddingStore.h"
