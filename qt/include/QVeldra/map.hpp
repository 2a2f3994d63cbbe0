#pragma once

#include <QVeldra/custom_layer.hpp>
#include <QVeldra/export.hpp>
#include <QVeldra/settings.hpp>
#include <QVeldra/types.hpp>

#include <QImage>
#include <QMargins>
#include <QObject>
#include <QPair>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>

namespace QVeldra {

class MapPrivate;

// One camera request; an invalid QVariant leaves that member as it is.
struct Q_VELDRA_EXPORT CameraOptions {
    QVariant center;   // Coordinate
    QVariant anchor;   // QPointF
    QVariant zoom;     // double
    QVariant bearing;  // double, degrees
    QVariant pitch;    // double, degrees
};

// A map a Qt application drives from the thread that made it (the map thread)
// and renders on its render thread. Misuse is a Qt warning and does nothing; only
// the engine's own errors are thrown: a coordinate beyond the poles or not a number
// (std::domain_error), an id the style already has or a layer its source cannot feed
// (std::runtime_error).
class Q_VELDRA_EXPORT Map : public QObject {
    Q_OBJECT
    Q_PROPERTY(double latitude READ latitude WRITE setLatitude)
    Q_PROPERTY(double longitude READ longitude WRITE setLongitude)
    Q_PROPERTY(double zoom READ zoom WRITE setZoom)
    Q_PROPERTY(double bearing READ bearing WRITE setBearing)
    Q_PROPERTY(double pitch READ pitch WRITE setPitch)
    Q_PROPERTY(QString styleJson READ styleJson WRITE setStyleJson)
    Q_PROPERTY(QString styleUrl READ styleUrl WRITE setStyleUrl)
    Q_PROPERTY(double scale READ scale WRITE setScale)
    Q_PROPERTY(QVeldra::Coordinate coordinate READ coordinate WRITE setCoordinate)
    Q_PROPERTY(QMargins margins READ margins WRITE setMargins)

public:
    enum MapChange {
        MapChangeCameraWillChange = 0,
        MapChangeCameraWillChangeAnimated,
        MapChangeCameraIsChanging,
        MapChangeCameraDidChange,
        MapChangeCameraDidChangeAnimated,
        MapChangeWillStartLoadingMap,
        MapChangeDidFinishLoadingMap,
        MapChangeDidFailLoadingMap,
        MapChangeWillStartRenderingFrame,
        MapChangeDidFinishRenderingFrame,
        MapChangeDidFinishRenderingFrameFullyRendered,
        MapChangeWillStartRenderingMap,
        MapChangeDidFinishRenderingMap,
        MapChangeDidFinishRenderingMapFullyRendered,
        MapChangeDidFinishLoadingStyle,
        MapChangeSourceDidChange,
    };
    Q_ENUM(MapChange)

    enum MapLoadingFailure {
        StyleParseFailure = 0,
        StyleLoadFailure,
        NotFoundFailure,
        UnknownFailure,
    };
    Q_ENUM(MapLoadingFailure)

    enum NorthOrientation {
        NorthUp = 0,
        NorthRight,
        NorthDown,
        NorthLeft,
    };
    Q_ENUM(NorthOrientation)

    // The id addAnnotation answers when the value is not an annotation; the
    // engine never hands it out.
    static constexpr quint32 InvalidAnnotationId = 0xFFFFFFFFu;

    // A side below 1 throws std::runtime_error "failed to resize: size is empty", as does resize.
    explicit Map(QObject* parent = nullptr, const Settings& settings = Settings(), const QSize& size = QSize(64, 64),
                 double pixelRatio = 1);
    ~Map() override;

    QString styleJson() const;
    void setStyleJson(const QString& json);
    QString styleUrl() const;
    void setStyleUrl(const QString& url);
    // Milliseconds.
    void setTransitionOptions(qint64 duration, qint64 delay = 0);

    double latitude() const;
    void setLatitude(double latitude);
    double longitude() const;
    void setLongitude(double longitude);
    Coordinate coordinate() const;
    void setCoordinate(const Coordinate& coordinate);
    void setCoordinateZoom(const Coordinate& coordinate, double zoom);
    double zoom() const;
    void setZoom(double zoom);
    double scale() const;
    void setScale(double scale, const QPointF& anchor = QPointF());
    double bearing() const;
    void setBearing(double degrees);
    void setBearing(double degrees, const QPointF& center);
    double pitch() const;
    void setPitch(double pitch);
    void pitchBy(double pitch);
    void moveBy(const QPointF& offset);
    void scaleBy(double scale, const QPointF& center = QPointF());
    void rotateBy(const QPointF& first, const QPointF& second);
    double minimumZoom() const;
    double maximumZoom() const;
    NorthOrientation northOrientation() const;
    void setNorthOrientation(NorthOrientation orientation);
    void setGestureInProgress(bool inProgress);
    void jumpTo(const CameraOptions& camera);
    QMargins margins() const;
    void setMargins(const QMargins& margins);
    QPointF pixelForCoordinate(const Coordinate& coordinate) const;
    Coordinate coordinateForPixel(const QPointF& pixel) const;
    // The centre and zoom that show the box.
    QPair<Coordinate, double> coordinateZoomForBounds(const Coordinate& a, const Coordinate& b) const;
    QPair<Coordinate, double> coordinateZoomForBounds(const Coordinate& a, const Coordinate& b, double bearing,
                                                      double pitch);
    // Logical pixels; a pixel ratio of 0 or less keeps the current one. A new ratio changes how
    // many pixels are drawn; the map keeps the ratio it was made with for its own drawing, its
    // sprites among it.
    void resize(const QSize& size, double pixelRatio = 0);
    bool isFullyLoaded() const;

    void addAnnotationIcon(const QString& name, const QImage& icon);
    // InvalidAnnotationId (with a warning) when the value is not an annotation.
    quint32 addAnnotation(const QVariant& annotation);
    void updateAnnotation(quint32 id, const QVariant& annotation);
    void removeAnnotation(quint32 id);

    bool setLayoutProperty(const QString& layerId, const QString& propertyName, const QVariant& value);
    bool setPaintProperty(const QString& layerId, const QString& propertyName, const QVariant& value);

    // Sources and layers (their properties and filters too) are edits of the style loaded at the
    // time: made before MapChangeDidFinishLoadingStyle they give way to the style that arrives,
    // and a new style drops them.
    void addSource(const QString& id, const QVariantMap& params);
    bool sourceExists(const QString& id);
    void updateSource(const QString& id, const QVariantMap& params);
    void removeSource(const QString& id);

    // Below the layer named before; with no such layer, on top.
    void addLayer(const QString& id, const QVariantMap& params, const QString& before = QString());
    // The map owns the host; errors of the style (an id it has) are thrown.
    void addCustomLayer(const QString& id, std::unique_ptr<CustomLayerHostInterface> host,
                        const QString& before = QString());
    bool layerExists(const QString& id);
    void removeLayer(const QString& id);
    QStringList layerIds() const;

    void addImage(const QString& id, const QImage& image);
    void removeImage(const QString& id);

    void setFilter(const QString& layerId, const QVariant& filter);
    QVariant getFilter(const QString& layerId) const;

    // Render thread, with the OpenGL ES context current: render without one warns and draws
    // nothing. Sizes are logical pixels; the map draws size times pixelRatio device pixels, each
    // side rounded to the nearest pixel as Qt sizes a widget's or window's framebuffer.
    // Framebuffer 0 (until another is given) is the current context's default framebuffer: a
    // QOpenGLWindow's, or inside paintGL a QOpenGLWidget's. Any other framebuffer gets a colour
    // texture of the map's own as its colour attachment, in place of the host's;
    // getFramebufferTextureId names it.
    void createRenderer(void* context = nullptr);
    void destroyRenderer();
    void updateRenderer(const QSize& size, double pixelRatio, quint32 framebuffer = 0);
    void setExternalDrawable(void* drawable, const QSize& size);
    quint32 getFramebufferTextureId() const;
    void setCurrentDrawable(void* drawable);

public Q_SLOTS:
    void render();
    void setConnectionEstablished();
    void triggerRepaint();
    void startStaticRender();
    void* nativeColorTexture() const;

Q_SIGNALS:
    // Queued, on the map thread: a new frame is there to draw. One request stays outstanding
    // until render runs.
    void needsRendering();
    void mapChanged(QVeldra::Map::MapChange change);
    // Right after mapChanged(MapChangeDidFailLoadingMap): the style could not be had or read. The
    // reason is the engine's text, such as "loading style failed: HTTP status code 404" or
    // "Failed to parse style: style must be an object". A tile that fails is logged, not reported.
    void mapLoadingFailed(QVeldra::Map::MapLoadingFailure failure, const QString& reason);
    // On every source change: the longest attribution of the style's sources, empty when none.
    void copyrightsChanged(const QString& copyrightsHtml);
    // Empty when the still image is drawn, else why it is not.
    void staticRenderFinished(const QString& error);

private:
    Q_DISABLE_COPY(Map)

    std::unique_ptr<MapPrivate> d_ptr;
};

}  // namespace QVeldra

Q_DECLARE_METATYPE(QVeldra::Map::MapChange)
Q_DECLARE_METATYPE(QVeldra::Map::MapLoadingFailure)
