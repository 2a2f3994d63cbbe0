// Writes test/fixtures/map/camera_paths.txt: flight paths sampled from d3-interpolate's
// interpolateZoom (rho 1.42) and the camera ease sampled from bezier-easing (0, 0, 0.25, 1).
//
// Usage, once, in a scratch folder outside the repository:
//   npm install d3-interpolate@3.0.2 bezier-easing@3.2.0
//   NODE_MODULES=$PWD/node_modules node tools/make_camera_fixtures.mjs > test/fixtures/map/camera_paths.txt
import { pathToFileURL } from "node:url";

const modules = process.env.NODE_MODULES;
if (!modules) throw new Error("set NODE_MODULES to a node_modules folder with d3-interpolate and bezier-easing");
const { interpolateZoom } = await import(pathToFileURL(`${modules}/d3-interpolate/dist/d3-interpolate.mjs`));
const { default: bezier } = await import(pathToFileURL(`${modules}/bezier-easing/src/index.js`));

const rho = 1.42;
const width = 800, height = 600;  // no insets: the visible span is the wider side
const w0 = Math.max(width, height);

// Web Mercator in pixels of a world 512 * 2^zoom wide, origin north-west.
const project = (lat, lon, zoom) => {
  const size = 512 * 2 ** zoom;
  const phi = (lat * Math.PI) / 180;
  return [((lon + 180) / 360) * size, (0.5 - Math.log((1 + Math.sin(phi)) / (1 - Math.sin(phi))) / (4 * Math.PI)) * size];
};
const unproject = (x, y, zoom) => {
  const size = 512 * 2 ** zoom;
  const lon = (x / size) * 360 - 180;
  const lat = (Math.atan(Math.sinh(Math.PI * (1 - (2 * y) / size))) * 180) / Math.PI;
  return [lat, lon];
};

const flights = [
  [0, 0, 2, 10, 20, 6],
  [48.2, 16.4, 11, 40.7, -74.0, 12],
  [35, 170, 4, -20, -170, 5],   // across the antimeridian, the short way
  [10, 10, 3, 10, 10, 7],       // same centre: a pure zoom
  [-33.9, 151.2, 12, 51.5, -0.1, 3],
];
const samples = [0.125, 0.25, 0.5, 0.75, 0.875];

const lines = [];
lines.push("# E x y: bezier-easing(0, 0, 0.25, 1) at x");
for (let i = 0; i <= 20; i++) {
  const x = i / 20;
  lines.push(`E ${x} ${bezier(0, 0, 0.25, 1)(x)}`);
}
lines.push(`# F id lat0 lon0 zoom0 lat1 lon1 zoom1 width height seconds: a flight at velocity 1.2 takes seconds`);
lines.push("# S id k lat lon zoom: interpolateZoom at k, back in degrees and zoom");
flights.forEach(([lat0, lon0, z0, lat1, lon1Raw, z1], id) => {
  let lon1 = lon1Raw;
  if (lon1 - lon0 > 180) lon1 -= 360;
  if (lon1 - lon0 < -180) lon1 += 360;
  const [x0, y0] = project(lat0, lon0, z0);
  const [x1, y1] = project(lat1, lon1, z0);
  const path = interpolateZoom.rho(rho)([x0, y0, w0], [x1, y1, w0 / 2 ** (z1 - z0)]);
  // d3 gives milliseconds at its own pace; S is the path length in rho-screenfuls.
  const S = (path.duration * Math.SQRT2) / (1000 * rho);
  lines.push(`F ${id} ${lat0} ${lon0} ${z0} ${lat1} ${lon1Raw} ${z1} ${width} ${height} ${S / 1.2}`);
  for (const k of samples) {
    const [ux, uy, w] = path(k);
    const [lat, lon] = unproject(ux, uy, z0);
    lines.push(`S ${id} ${k} ${lat} ${lon} ${z0 + Math.log2(w0 / w)}`);
  }
});
process.stdout.write(lines.join("\n") + "\n");
