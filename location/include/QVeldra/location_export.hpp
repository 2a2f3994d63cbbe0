/*
 * Exports marked symbols when building the library, imports them otherwise.
 */
#pragma once

#include <QtCore/qglobal.h>

#if defined(QVELDRA_LOCATION_LIBRARY)
#define Q_VELDRA_LOCATION_EXPORT Q_DECL_EXPORT
#else
#define Q_VELDRA_LOCATION_EXPORT Q_DECL_IMPORT
#endif
