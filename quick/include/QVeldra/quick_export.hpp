/*
 * Exports the module's symbols while QVELDRA_QUICK_LIBRARY is defined and imports them otherwise.
 */
#pragma once

#include <QtCore/qglobal.h>

#if defined(QVELDRA_QUICK_LIBRARY)
#define Q_VELDRA_QUICK_EXPORT Q_DECL_EXPORT
#else
#define Q_VELDRA_QUICK_EXPORT Q_DECL_IMPORT
#endif
