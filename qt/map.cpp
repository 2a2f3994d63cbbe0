/*
 * Turns Qt values into engine values, passes each call to the engine map or to the private half
 * behind `d_ptr`, and turns the answer back. Camera setters fill a vdr::CameraOptions with just
 * the fields that change and end in a single jumpTo. Style calls build sources, layers, images and
 * filters from QVariants and leave the style as it was when a conversion fails. Renderer calls go
 * to MapPrivate, whose mutex guards the renderer. An engine call may run the host's signal
 * handlers, and a handler may destroy this object, so code that goes on after such a call must
 * first check that the map still exists.
 */
#include <QVeldra/map.hpp>

#include "conversion.hpp"
#include "custom_layer_host_adapter.hpp"
#include "map_p.hpp"
#include "qvariant_conversion.hpp"

#include <vdr/map/map.hpp>
#include <vdr/storage/connectivity_state.hpp>
#include <vdr/style/conversion/constant.hpp>
#include <vdr/style/conversion/filter.hpp>
#include <vdr/style/conversion/geojson.hpp>
#include <vdr/style/conversion/json_document.hpp>
#include <vdr/style/conversion/layer.hpp>
#include <vdr/style/conversion/source.hpp>
#include <vdr/style/filter.hpp>
#include <vdr/style/image.hpp>
#include <vdr/style/layer.hpp>
#include <vdr/style/layers/custom_layer.hpp>
#include <vdr/style/sources/geojson_source.hpp>
#include <vdr/style/sources/image_source.hpp>
#include <vdr/style/style.hpp>
#include <vdr/util/json_convertible.hpp>
#include <vdr/util/run_loop.hpp>

#include <QDebug>
#include <QPointer>
#include <QThreadStorage>

#include <cmath>
#include <memory>

namespace QVeldra {

namespace {

// The engine run loop of each thread that made a map, riding its Qt event loop.
QThreadStorage<std::shared_ptr<vdr::util::RunLoop>> runLoops;

// A Coordinate holds the latitude first and the longitude second: (52.5, 13.4) is latitude 52.5,
// longitude 13.4. toCoordinate keeps the same order, so the two undo each other.
vdr::GeoPoint toGeoPoint(const Coordinate& coordinate) {
    return vdr::GeoPoint(coordinate.first, coordinate.second);
}

Coordinate toCoordinate(const vdr::GeoPoint& point) {
    return Coordinate(point.latitude(), point.longitude());
}

vdr::ScreenPoint toScreenPoint(const QPointF& point) {
    return vdr::ScreenPoint{point.x(), point.y()};
}

// Its logarithm is the zoom: zero, a negative number or no number at all has none.
bool isUsableScale(double scale) {
    // isfinite refuses infinity as well as NaN; the logarithm of infinity would put an infinite
    // zoom into the camera.
    return std::isfinite(scale) && scale > 0;
}

// Copies a QImage into an image the engine owns, so the caller's image need not outlive the call.
// Callers turn null images away first; the function itself does not check.
std::unique_ptr<vdr::style::Image> toStyleImage(const QString& id, const QImage& image) {
    // ARGB32 keeps blue in the lowest byte, so on a little-endian machine its bytes run B, G, R,
    // A. Swapping red and blue first makes them R, G, B, A, the order the engine's image needs.
    // The format also fixes four bytes a pixel with premultiplied alpha, whatever format came in.
    const QImage swapped = image.rgbSwapped().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const vdr::Size size{static_cast<std::uint32_t>(swapped.width()), static_cast<std::uint32_t>(swapped.height())};
    vdr::PremultipliedRgbaImage pixels(size);
    for (int y = 0; y < swapped.height(); ++y) {
        // Copied row by row through constScanLine, which finds each row whatever the stride of the
        // QImage. In an image 10 pixels wide, row 2 starts at byte 2 * 10 * 4 = 80 of the target.
        // The std::size_t casts keep the product from overflowing int in large images.
        std::memcpy(pixels.data.get() + std::size_t(y) * size.width * 4, swapped.constScanLine(y),
                    std::size_t(size.width) * 4);
    }
    return std::make_unique<vdr::style::Image>(id.toStdString(), std::move(pixels), 1.0f);
}

}  // namespace

Map::Map(QObject* parent, const Settings& settings, const QSize& size, double pixelRatio) : QObject(parent) {
    // One run loop serves all maps of a thread: the first map makes it and later ones find it
    // here. It stays until the thread ends, not until the map goes. It has to come before
    // MapPrivate, whose constructor builds the engine map and may ask for the thread's current
    // scheduler.
    if (!runLoops.hasLocalData()) {
        runLoops.setLocalData(std::make_shared<vdr::util::RunLoop>(vdr::util::RunLoop::Type::Default));
    }
    registerTypes();
    d_ptr = std::make_unique<MapPrivate>(this, settings, size, pixelRatio);
}

Map::~Map() {
    // A handler of one of the map's signals is destroying the map, so the code that sent the
    // signal still needs the private half when the handler returns. It is therefore released, not
    // deleted. outliveMap also takes it off this object's list of children, or ~QObject would
    // delete it right after this body, and leaves its deletion to the event loop.
    if (d_ptr && d_ptr->isInSignal()) {
        d_ptr.release()->outliveMap();
        return;
    }
    // The private half is also a QObject child of this map. Deleting it here, before ~QObject
    // runs, takes it off the list of children, so it is not deleted a second time.
    d_ptr.reset();
}

QString Map::styleJson() const {
    return QString::fromStdString(d_ptr->map->getStyle().getJSON());
}

void Map::setStyleJson(const QString& json) {
    d_ptr->map->getStyle().loadJSON(json.toStdString());
}

QString Map::styleUrl() const {
    return QString::fromStdString(d_ptr->map->getStyle().getURL());
}

void Map::setStyleUrl(const QString& url) {
    d_ptr->map->getStyle().loadURL(url.toStdString());
}

void Map::setTransitionOptions(qint64 duration, qint64 delay) {
    d_ptr->map->getStyle().setTransitionOptions(
        vdr::style::TransitionTiming(millisecondsToNanoseconds(duration), millisecondsToNanoseconds(delay), true));
}

double Map::latitude() const {
    return d_ptr->map->getCameraOptions(d_ptr->margins).center->latitude();
}

void Map::setLatitude(double latitude) {
    // The centre is read with the same margins that are passed back as padding below. Read without
    // them, it would belong to another point of the view, and setting the latitude would also
    // shift the longitude.
    const auto center = *d_ptr->map->getCameraOptions(d_ptr->margins).center;
    vdr::CameraOptions camera;
    camera.center = vdr::GeoPoint(latitude, center.longitude());
    camera.padding = d_ptr->margins;
    // The jump comes last because camera signals may run a handler that destroys the map; nothing
    // here touches a member afterwards. The other camera setters keep to the same order.
    d_ptr->map->jumpTo(camera);
}

double Map::longitude() const {
    return d_ptr->map->getCameraOptions(d_ptr->margins).center->longitude();
}

void Map::setLongitude(double longitude) {
    const auto center = *d_ptr->map->getCameraOptions(d_ptr->margins).center;
    vdr::CameraOptions camera;
    camera.center = vdr::GeoPoint(center.latitude(), longitude);
    camera.padding = d_ptr->margins;
    d_ptr->map->jumpTo(camera);
}

Coordinate Map::coordinate() const {
    return toCoordinate(*d_ptr->map->getCameraOptions(d_ptr->margins).center);
}

void Map::setCoordinate(const Coordinate& coordinate) {
    vdr::CameraOptions camera;
    camera.center = toGeoPoint(coordinate);
    camera.padding = d_ptr->margins;
    d_ptr->map->jumpTo(camera);
}

void Map::setCoordinateZoom(const Coordinate& coordinate, double zoom) {
    vdr::CameraOptions camera;
    camera.center = toGeoPoint(coordinate);
    camera.zoom = zoom;
    camera.padding = d_ptr->margins;
    d_ptr->map->jumpTo(camera);
}

double Map::zoom() const {
    return d_ptr->map->getCameraOptions().zoom.value_or(0);
}

void Map::setZoom(double zoom) {
    vdr::CameraOptions camera;
    camera.zoom = zoom;
    camera.padding = d_ptr->margins;
    d_ptr->map->jumpTo(camera);
}

// Each zoom level doubles the scale: zoom 0 gives 1, zoom 3 gives 8. setScale takes the logarithm
// to go back, so a scale of 0.5 becomes zoom -1.
double Map::scale() const {
    return std::pow(2.0, zoom());
}

void Map::setScale(double scale, const QPointF& anchor) {
    if (!isUsableScale(scale)) {
        qWarning() << "QVeldra::Map::setScale: ignoring" << scale << "; a scale is a positive number";
        return;
    }
    vdr::CameraOptions camera;
    camera.zoom = std::log2(scale);
    // The anchor names the screen point the change is made around, so this camera carries no
    // padding from the margins. setBearing with a centre point does the same.
    camera.anchor = toScreenPoint(anchor);
    d_ptr->map->jumpTo(camera);
}

double Map::bearing() const {
    return d_ptr->map->getCameraOptions().bearing.value_or(0);
}

void Map::setBearing(double degrees) {
    vdr::CameraOptions camera;
    camera.bearing = degrees;
    camera.padding = d_ptr->margins;
    d_ptr->map->jumpTo(camera);
}

void Map::setBearing(double degrees, const QPointF& center) {
    vdr::CameraOptions camera;
    camera.bearing = degrees;
    camera.anchor = toScreenPoint(center);
    d_ptr->map->jumpTo(camera);
}

double Map::pitch() const {
    return d_ptr->map->getCameraOptions().pitch.value_or(0);
}

void Map::setPitch(double pitch) {
    vdr::CameraOptions camera;
    camera.pitch = pitch;
    d_ptr->map->jumpTo(camera);
}

void Map::pitchBy(double pitch) {
    d_ptr->map->pitchBy(pitch);
}

void Map::moveBy(const QPointF& offset) {
    d_ptr->map->moveBy(toScreenPoint(offset));
}

void Map::scaleBy(double scale, const QPointF& center) {
    // Refused before the engine sees it, as in setScale: a factor of zero, below zero or NaN has
    // no usable zoom change.
    if (!isUsableScale(scale)) {
        qWarning() << "QVeldra::Map::scaleBy: ignoring" << scale << "; a scale is a positive number";
        return;
    }
    d_ptr->map->scaleBy(scale, toScreenPoint(center));
}

void Map::rotateBy(const QPointF& first, const QPointF& second) {
    d_ptr->map->rotateBy(toScreenPoint(first), toScreenPoint(second));
}

double Map::minimumZoom() const {
    return d_ptr->map->getBounds().minZoom.value_or(0);
}

double Map::maximumZoom() const {
    return d_ptr->map->getBounds().maxZoom.value_or(0);
}

Map::NorthOrientation Map::northOrientation() const {
    return static_cast<NorthOrientation>(d_ptr->map->getMapOptions().northOrientation());
}

void Map::setNorthOrientation(NorthOrientation orientation) {
    // The range check relies on NorthUp being the first and NorthLeft the last value of the enum.
    // The cast below goes by number, so this enum and the engine's must keep the same values in
    // the same order.
    if (orientation < NorthUp || orientation > NorthLeft) {
        qWarning() << "QVeldra::Map::setNorthOrientation: ignoring" << int(orientation) << "; not an orientation";
        return;
    }
    d_ptr->map->setNorthOrientation(static_cast<vdr::NorthOrientation>(orientation));
}

void Map::setGestureInProgress(bool inProgress) {
    d_ptr->map->setGestureInProgress(inProgress);
}

// Copies over just the fields the caller has set. An invalid QVariant leaves the engine's field
// empty, which is not the same as zero: a bearing of 0 is a request to turn, no bearing is none.
// The padding is not optional here and comes from the stored margins.
void Map::jumpTo(const CameraOptions& options) {
    vdr::CameraOptions camera;
    if (options.center.isValid()) {
        camera.center = toGeoPoint(options.center.value<Coordinate>());
    }
    if (options.anchor.isValid()) {
        camera.anchor = toScreenPoint(options.anchor.toPointF());
    }
    if (options.zoom.isValid()) {
        camera.zoom = options.zoom.toDouble();
    }
    if (options.bearing.isValid()) {
        camera.bearing = options.bearing.toDouble();
    }
    if (options.pitch.isValid()) {
        camera.pitch = options.pitch.toDouble();
    }
    camera.padding = d_ptr->margins;
    d_ptr->map->jumpTo(camera);
}

QMargins Map::margins() const {
    const auto& m = d_ptr->margins;
    // The insets are held as floating-point numbers, and the casts cut off any fraction.
    // setMargins stores whole numbers, so what it was given comes back unchanged.
    return QMargins(int(m.left()), int(m.top()), int(m.right()), int(m.bottom()));
}

void Map::setMargins(const QMargins& margins) {
    // The engine's order is top, left, bottom, right, while QMargins has left, top, right, bottom:
    // QMargins(1, 2, 3, 4) becomes ViewInsets(2, 1, 4, 3). Storing them does not move the camera;
    // they count from the next call that reads them.
    d_ptr->margins = vdr::ViewInsets(margins.top(), margins.left(), margins.bottom(), margins.right());
}

QPointF Map::pixelForCoordinate(const Coordinate& coordinate) const {
    const auto pixel = d_ptr->map->pixelForLatLng(toGeoPoint(coordinate));
    return QPointF(pixel.x, pixel.y);
}

Coordinate Map::coordinateForPixel(const QPointF& pixel) const {
    return toCoordinate(d_ptr->map->latLngForPixel(toScreenPoint(pixel)));
}

QPair<Coordinate, double> Map::coordinateZoomForBounds(const Coordinate& a, const Coordinate& b) const {
    // The box starts as the single point `a` and grows to take in `b`, so the two corners may come
    // in any order. With (10, 20) and (5, 30) it spans latitude 5 to 10 and longitude 20 to 30.
    vdr::GeoBounds bounds(toGeoPoint(a), toGeoPoint(a));
    bounds.extend(toGeoPoint(b));
    const auto camera = d_ptr->map->cameraForLatLngBounds(bounds, d_ptr->margins);
    return {toCoordinate(*camera.center), camera.zoom.value_or(0)};
}

QPair<Coordinate, double> Map::coordinateZoomForBounds(const Coordinate& a, const Coordinate& b, double bearing,
                                                       double pitch) {
    vdr::GeoBounds bounds(toGeoPoint(a), toGeoPoint(a));
    bounds.extend(toGeoPoint(b));
    // The same fit as in the other overload, but for a view turned and tilted as given rather than
    // with no bearing or pitch named. It works out a camera and does not move the map.
    const auto camera = d_ptr->map->cameraForLatLngBounds(bounds, d_ptr->margins, bearing, pitch);
    return {toCoordinate(*camera.center), camera.zoom.value_or(0)};
}

void Map::resize(const QSize& size, double pixelRatio) {
    const auto options = d_ptr->map->getMapOptions();
    const vdr::Size engineSize = sizeToEngine(size);
    if (!(options.size() == engineSize)) {
        // The camera signals of the resize may destroy the map.
        const QPointer<Map> self(this);
        d_ptr->map->setSize(engineSize);
        // `this` may be gone by now, and `d_ptr` with it, so the only thing left to do is to
        // return without touching a member.
        if (!self) {
            return;
        }
    }
    // Written as a negation so that NaN is caught along with zero and negative numbers. Any of
    // these means keeping the ratio the engine map has.
    if (!(pixelRatio > 0)) {
        pixelRatio = options.pixelRatio();
    }
    // Also reached when the size is unchanged, so that a new pixel ratio alone still gets to the
    // renderer. Without a renderer the call has no effect.
    d_ptr->updateRenderer(size, pixelRatio, 0);
}

bool Map::isFullyLoaded() const {
    return d_ptr->map->isFullyLoaded();
}

void Map::addAnnotationIcon(const QString& name, const QImage& icon) {
    if (icon.isNull()) {
        return;
    }
    d_ptr->map->addAnnotationImage(toStyleImage(name, icon));
}

quint32 Map::addAnnotation(const QVariant& annotation) {
    const auto converted = variantToAnnotation(annotation);
    // A variant that is no annotation yields InvalidAnnotationId, which removeAnnotation ignores,
    // so a caller may hand the result back unchecked.
    if (!converted) {
        return InvalidAnnotationId;
    }
    return static_cast<quint32>(d_ptr->map->addAnnotation(*converted));
}

void Map::updateAnnotation(quint32 id, const QVariant& annotation) {
    // A value that cannot be converted leaves the annotation as it is, without a warning.
    if (const auto converted = variantToAnnotation(annotation)) {
        d_ptr->map->updateAnnotation(id, *converted);
    }
}

void Map::removeAnnotation(quint32 id) {
    if (id == InvalidAnnotationId) {
        return;
    }
    d_ptr->map->removeAnnotation(vdr::AnnotationID(id));
}

namespace {

// Serves layout and paint properties alike: the layer finds the property by its name, so the two
// public setters differ in name only. Returns false, after a warning, for an unknown layer or a
// value the layer refuses.
bool setLayerProperty(vdr::style::Style& style, const QString& layerId, const QString& name, const QVariant& value) {
    auto* layer = style.getLayer(layerId.toStdString());
    if (!layer) {
        qWarning() << "Layer not found:" << layerId;
        return false;
    }
    std::optional<vdr::style::conversion::ConversionError> error;
    const std::string property = name.toStdString();
    // A string may be JSON or a plain value. The text [\"get\", \"width\"] parses and is set as an
    // expression, and 12 is set as a number. The text red is not JSON, so the string itself is
    // set. A string that happens to be valid JSON is thus never set as text.
    if (value.metaType().id() == QMetaType::QString) {
        const std::string text = value.toString().toStdString();
        vdr::JsonDocument document;
        const auto parsed = vdr::style::conversion::parseJsonDocument(document, text, 1024);
        if (!parsed.IsError()) {
            error = layer->setProperty(property, vdr::style::conversion::makeJsonConvertible(document));
        } else {
            error = layer->setProperty(property, toConvertible(value));
        }
    } else {
        error = layer->setProperty(property, toConvertible(value));
    }
    if (error) {
        qWarning() << "Error setting property" << name << "on layer" << layerId << ":"
                   << QString::fromStdString(error->message);
        return false;
    }
    return true;
}

}  // namespace

bool Map::setLayoutProperty(const QString& layerId, const QString& propertyName, const QVariant& value) {
    return setLayerProperty(d_ptr->map->getStyle(), layerId, propertyName, value);
}

bool Map::setPaintProperty(const QString& layerId, const QString& propertyName, const QVariant& value) {
    return setLayerProperty(d_ptr->map->getStyle(), layerId, propertyName, value);
}

void Map::addSource(const QString& id, const QVariantMap& params) {
    vdr::style::conversion::ConversionError error;
    auto source = vdr::style::conversion::convertStyleValue<std::unique_ptr<vdr::style::Source>>(
        toConvertible(QVariant(params)), error, id.toStdString());
    if (!source) {
        qWarning() << "Unable to add source with id" << id << ":" << error.message.c_str();
        return;
    }
    // The conversion gives an optional holding a unique_ptr: the star unwraps the first, and the
    // move hands the source to the style.
    d_ptr->map->getStyle().addSource(std::move(*source));
}

bool Map::sourceExists(const QString& id) {
    return d_ptr->map->getStyle().getSource(id.toStdString()) != nullptr;
}

// Adds the source when the id is unknown. Otherwise changes an image or GeoJSON source in place,
// touching only the parts that `params` names, so an image can get a new URL and keep its corners.
void Map::updateSource(const QString& id, const QVariantMap& params) {
    auto* source = d_ptr->map->getStyle().getSource(id.toStdString());
    if (!source) {
        addSource(id, params);
        return;
    }
    if (auto* image = dynamic_cast<vdr::style::ImageSource*>(source)) {
        if (params.contains("url")) {
            image->setURL(params.value("url").toString().toStdString());
        }
        if (params.contains("coordinates")) {
            const QVariant coordinates = params.value("coordinates");
            if (coordinates.canConvert<QVariantList>() && coordinates.toList().size() == 4) {
                std::array<vdr::GeoPoint, 4> corners{};
                const auto list = coordinates.toList();
                for (int i = 0; i < 4; ++i) {
                    vdr::style::conversion::ConversionError error;
                    if (const auto point =
                            vdr::style::conversion::convertStyleValue<vdr::GeoPoint>(toConvertible(list[i]), error)) {
                        corners[std::size_t(i)] = *point;
                    }
                }
                image->setCoordinates(corners);
            }
        }
        return;
    }
    if (auto* geojson = dynamic_cast<vdr::style::GeoJSONSource*>(source)) {
        if (params.contains("data")) {
            vdr::style::conversion::ConversionError error;
            // Data that does not convert leaves the old data in place, without a warning.
            if (auto data = vdr::style::conversion::convertStyleValue<vdr::GeoJSONValue>(
                    toConvertible(params.value("data")), error)) {
                geojson->setGeoJSON(std::move(*data));
            }
        }
        return;
    }
    qWarning() << "Unable to update source: only GeoJSON and Image sources are mutable.";
}

void Map::removeSource(const QString& id) {
    auto& style = d_ptr->map->getStyle();
    if (style.getSource(id.toStdString())) {
        style.removeSource(id.toStdString());
    }
}

void Map::addLayer(const QString& id, const QVariantMap& params, const QString& before) {
    QVariantMap copy = params;
    // The id argument wins over any \"id\" in `params`. The change goes into a copy, as the
    // caller's map is const.
    copy["id"] = id;
    vdr::style::conversion::ConversionError error;
    auto layer =
        vdr::style::conversion::convertStyleValue<std::unique_ptr<vdr::style::Layer>>(toConvertible(copy), error);
    if (!layer) {
        qWarning() << "Unable to add layer with id" << id << ":" << error.message.c_str();
        return;
    }
    d_ptr->map->getStyle().addLayer(std::move(*layer),
                                    before.isEmpty() ? std::nullopt : std::optional<std::string>(before.toStdString()));
}

void Map::addCustomLayer(const QString& id, std::unique_ptr<CustomLayerHostInterface> host, const QString& before) {
    // Ownership goes down a chain: the adapter takes the host, the layer takes the adapter, and
    // the style takes the layer. The caller keeps no hold on the host.
    auto layer = std::make_unique<vdr::style::CustomLayer>(id.toStdString(),
                                                           std::make_unique<CustomLayerHostAdapter>(std::move(host)));
    d_ptr->map->getStyle().addLayer(std::move(layer),
                                    before.isEmpty() ? std::nullopt : std::optional<std::string>(before.toStdString()));
}

bool Map::layerExists(const QString& id) {
    return d_ptr->map->getStyle().getLayer(id.toStdString()) != nullptr;
}

void Map::removeLayer(const QString& id) {
    d_ptr->map->getStyle().removeLayer(id.toStdString());
}

QStringList Map::layerIds() const {
    QStringList ids;
    for (const auto* layer : d_ptr->map->getStyle().getLayers()) {
        ids.append(QString::fromStdString(layer->getID()));
    }
    return ids;
}

void Map::addImage(const QString& id, const QImage& image) {
    if (image.isNull()) {
        return;
    }
    d_ptr->map->getStyle().addImage(toStyleImage(id, image));
}

void Map::removeImage(const QString& id) {
    auto& style = d_ptr->map->getStyle();
    // Asked before the removal, as afterwards the answer would be no for every id. Removing an
    // unknown image then costs no frame.
    const bool present = style.getImage(id.toStdString()).has_value();
    style.removeImage(id.toStdString());
    // The style does not report a removal; without a frame a map at rest
    // would go on drawing the removed image.
    if (present) {
        d_ptr->map->triggerRepaint();
    }
}

// Has three outcomes: no value or an empty list removes the filter, a valid expression replaces
// it, and anything else is refused with a warning while the old filter stays.
void Map::setFilter(const QString& layerId, const QVariant& filter) {
    auto* layer = d_ptr->map->getStyle().getLayer(layerId.toStdString());
    if (!layer) {
        qWarning() << "Layer not found:" << layerId;
        return;
    }
    // Only no value or an empty list clears; a value of another kind (false, a
    // map, JSON text) is converted below and refused, not read as "no filter".
    const bool list = filter.metaType().id() != QMetaType::QString && filter.canConvert<QVariantList>();
    if (filter.isNull() || (list && filter.toList().isEmpty())) {
        layer->setFilter(vdr::style::Filter());
        return;
    }
    vdr::style::conversion::ConversionError error;
    auto converted = vdr::style::conversion::convertStyleValue<vdr::style::Filter>(toConvertible(filter), error);
    if (!converted) {
        qWarning() << "Error parsing filter:" << error.message.c_str();
        return;
    }
    layer->setFilter(*converted);
}

// An unknown layer gives an invalid QVariant. Otherwise the filter is written out in its
// serialized form and turned into Qt values.
QVariant Map::getFilter(const QString& layerId) const {
    auto* layer = d_ptr->map->getStyle().getLayer(layerId.toStdString());
    if (!layer) {
        qWarning() << "Layer not found:" << layerId;
        return QVariant();
    }
    return valueToVariant(layer->getFilter().serialize());
}

void Map::createRenderer(void*) {
    d_ptr->createRenderer();
}

void Map::destroyRenderer() {
    d_ptr->destroyRenderer();
}

void Map::updateRenderer(const QSize& size, double pixelRatio, quint32 framebuffer) {
    d_ptr->updateRenderer(size, pixelRatio, framebuffer);
}

void Map::setExternalDrawable(void* drawable, const QSize& size) {
    // hasRenderer and setExternalDrawable each take the mutex on their own, so the renderer may go
    // in between; the second call checks again under its own lock.
    if (!drawable || !d_ptr->hasRenderer()) {
        return;
    }
    // `drawable` must point to a quint32 holding the texture's number. It is read at once and the
    // pointer is not kept.
    d_ptr->setExternalDrawable(*static_cast<const quint32*>(drawable), size);
}

quint32 Map::getFramebufferTextureId() const {
    return d_ptr->getFramebufferTextureId();
}

void Map::setCurrentDrawable(void*) {
    // Returns only when no other thread holds the mutex, so a render or renderer change under way
    // elsewhere has ended by then. The lock is not kept for the caller.
    d_ptr->lock();
    d_ptr->unlock();
}

// Draws under the mutex and does nothing without a renderer. The mark of an outstanding request is
// cleared before drawing, so a change that arrives during the frame asks for another one.
void Map::render() {
    d_ptr->render();
}

void Map::setConnectionEstablished() {
    // A static call: it concerns the engine's connectivity as a whole, not this map alone.
    vdr::ConnectivityState::Reachable();
}

void Map::triggerRepaint() {
    d_ptr->map->triggerRepaint();
}

void Map::startStaticRender() {
    // A map destroyed inside one of its signals is not told any more.
    d_ptr->map->renderStill([self = QPointer<Map>(this)](std::exception_ptr error) {
        // The QPointer turns null when the map is destroyed, so a still image that ends later
        // finds no map and stops here.
        if (!self) {
            return;
        }
        QString text;
        if (error) {
            // An exception_ptr cannot be read directly; it has to be thrown again to reach its
            // message. What is not a std::exception leaves the text empty and is handled below.
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& exception) {
                text = QString::fromUtf8(exception.what());
            } catch (...) {
            }
            // A failure without a text (a missing asset has none) must not read as success.
            if (text.isEmpty()) {
                text = QStringLiteral("Unknown error");
            }
        }
        // The handler may destroy the map. The scope makes ~Map leave the private half alive,
        // which the scope itself still needs to lower its count at the end. An empty text tells
        // the handler that the image succeeded.
        MapPrivate::SignalScope scope(*self->d_ptr);
        Q_EMIT self->staticRenderFinished(text);
    });
}

void* Map::nativeColorTexture() const {
    return nullptr;
}

}  // namespace QVeldra
