#pragma once

// The private part of the property interface: the serials on which caches of property values are
// built. As on a device, a source includes it only after defining
// _REALLY_INCLUDE_SYS__SYSTEM_PROPERTIES_H_.

#ifndef _REALLY_INCLUDE_SYS__SYSTEM_PROPERTIES_H_
#error you should #include <sys/system_properties.h> instead
#endif

#include <sys/system_properties.h>

#ifdef __cplusplus
extern "C" {
#endif

// The serial of the property's value: it changes with every change of the value.
uint32_t __system_property_serial(const prop_info* pi);

// The serial of the whole area: after every completed change or addition of any property it is
// larger than before. When it has not moved, no kept prop_info, serial or value is stale and no
// absent property has appeared. 0 when the area cannot be used (then nothing ever changes).
uint32_t __system_property_area_serial(void);

// Deprecated (use __system_property_wait() with a null prop_info): waits until the area's
// serial differs from `old_serial` and returns it.
uint32_t __system_property_wait_any(uint32_t old_serial);

#ifdef __cplusplus
}
#endif
