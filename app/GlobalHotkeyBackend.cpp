/*
 * Defines the destructor out of line; GlobalHotkeyService deletes its backend through this type.
 */
#include "app/GlobalHotkeyBackend.h"

GlobalHotkeyBackend::~GlobalHotkeyBackend() = default;
