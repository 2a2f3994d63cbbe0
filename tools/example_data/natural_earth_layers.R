# Writes the example map's layers as CSV with WKT geometry from the public-domain
# Natural Earth data shipped by Debian's r-cran-rnaturalearthdata (1:50m countries,
# 1:50m coastline, 1:50m tiny countries, and a label point per country).
# Usage: Rscript natural_earth_layers.R <out dir>   (called by make_example_data.sh)
suppressMessages(library(sp))
out <- commandArgs(trailingOnly = TRUE)[1]
quote <- function(s) paste0("\"", gsub("\"", "\"\"", s), "\"")
ringText <- function(m) paste0("(", paste(sprintf("%.5f %.5f", m[, 1], m[, 2]), collapse = ","), ")")

data(countries50, package = "rnaturalearthdata")
rows <- c("name,continent,mapcolor7,pop_est,WKT")
for (i in seq_along(countries50@polygons)) {
  d <- countries50@data[i, ]
  ps <- countries50@polygons[[i]]@Polygons
  owner <- as.integer(strsplit(comment(countries50@polygons[[i]]), " ")[[1]])
  parts <- c()
  for (j in seq_along(ps)) {
    if (owner[j] != 0) next
    rings <- c(ringText(ps[[j]]@coords))
    for (h in which(owner == j)) rings <- c(rings, ringText(ps[[h]]@coords))
    parts <- c(parts, paste0("(", paste(rings, collapse = ","), ")"))
  }
  rows <- c(rows, paste(quote(as.character(d$name)), quote(as.character(d$continent)), d$mapcolor7,
                        format(d$pop_est, scientific = FALSE), quote(paste0("MULTIPOLYGON(", paste(parts, collapse = ","), ")")),
                        sep = ","))
}
writeLines(rows, file.path(out, "countries.csv"))

# One label point per country, where sp puts the label of its largest polygon, so that a
# country with many islands or tiles is named once.
rows <- c("name,pop_est,WKT")
for (i in seq_along(countries50@polygons)) {
  d <- countries50@data[i, ]
  p <- countries50@polygons[[i]]@labpt
  rows <- c(rows, paste(quote(as.character(d$name)), format(d$pop_est, scientific = FALSE),
                        quote(sprintf("POINT(%.5f %.5f)", p[1], p[2])), sep = ","))
}
writeLines(rows, file.path(out, "country_labels.csv"))

data(coastline50, package = "rnaturalearthdata")
rows <- c("scalerank,WKT")
for (i in seq_along(coastline50@lines)) {
  for (l in coastline50@lines[[i]]@Lines) {
    rows <- c(rows, paste(coastline50@data$scalerank[i], quote(paste0("LINESTRING", ringText(l@coords))), sep = ","))
  }
}
writeLines(rows, file.path(out, "coastline.csv"))

data(tiny_countries50, package = "rnaturalearthdata")
rows <- c("name,WKT")
xy <- coordinates(tiny_countries50)
for (i in seq_len(nrow(xy))) {
  rows <- c(rows, paste(quote(as.character(tiny_countries50@data$name[i])),
                        quote(sprintf("POINT(%.5f %.5f)", xy[i, 1], xy[i, 2])), sep = ","))
}
writeLines(rows, file.path(out, "tiny_countries.csv"))
