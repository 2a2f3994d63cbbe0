#pragma once

#include <QtCore/qglobal.h>

// Everything of libQVeldra is hidden except what carries this macro.
#if defined(QVELDRA_LIBRARY)
#define Q_VELDRA_EXPORT Q_DECL_EXPORT
#else
#define Q_VELDRA_EXPORT Q_DECL_IMPORT
#endif
