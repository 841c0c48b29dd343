#pragma once

// The one place the preview subsystem reaches Qt's graphics hardware layer.
// Qt 6.4 keeps QRhi and QShader in private headers (Qt6::GuiPrivate); from
// Qt 6.6 they are public under <rhi/...>. Nothing else includes these headers.

#include <QtGlobal>

#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
#include <rhi/qrhi.h>
#include <rhi/qshader.h>
#else
#include <QtGui/private/qrhi_p.h>
#include <QtGui/private/qrhigles2_p.h>
#include <QtGui/private/qshader_p.h>
#endif

// Only the interactive viewport target (which links Qt Quick) defines this:
// Qt 6.4 has no public way to hand a QRhiTexture to the scene graph
// (QQuickRhiItem arrives in 6.7), so the viewport wraps its colour buffer in
// the scene graph's private plain texture.
#ifdef KOLVEX_PREVIEW_QUICK
#include <QtQuick/private/qsgplaintexture_p.h>
#endif
