/*
 * Keeps the map, size and pixel ratio that a rendering node works with, and sets up the texture to
 * be shown flipped vertically and filtered linearly.
 */
#include <QVeldra/texture_node_base.hpp>

#include <QVeldra/map.hpp>

#include <QSGTexture>

#include <algorithm>

namespace QVeldra {

namespace {
constexpr int minimumSide = 64;
}  // namespace

// Each side is raised on its own: 10 x 300 becomes 64 x 300.
QSize TextureNodeBase::clamped(const QSize& size) {
    return {std::max(size.width(), minimumSide), std::max(size.height(), minimumSide)};
}

TextureNodeBase::TextureNodeBase(const Settings& settings, const QSize& size, double pixelRatio)
    : m_size(clamped(size)), m_pixelRatio(pixelRatio) {
    setTextureCoordinatesTransform(QSGSimpleTextureNode::MirrorVertically);
    setFiltering(QSGTexture::Linear);
    m_map = std::make_shared<Map>(nullptr, settings, m_size, m_pixelRatio);
}

// Leaves the caller's pointer empty; the map keeps its old size until a resize.
TextureNodeBase::TextureNodeBase(std::shared_ptr<Map>& map, const QSize& size, double pixelRatio)
    : m_map(std::move(map)), m_size(clamped(size)), m_pixelRatio(pixelRatio) {
    setTextureCoordinatesTransform(QSGSimpleTextureNode::MirrorVertically);
    setFiltering(QSGTexture::Linear);
}

TextureNodeBase::~TextureNodeBase() = default;

}  // namespace QVeldra
