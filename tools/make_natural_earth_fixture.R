# Writes a CSV with WKT multipolygons of a few countries from the public-domain
# Natural Earth 1:50m data shipped by Debian's r-cran-rnaturalearthdata.
# Usage: Rscript make_natural_earth_fixture.R out.csv  (then tools/make_natural_earth_fixture.sh)
suppressMessages(library(sp))
data(countries50, package = "rnaturalearthdata")
out <- commandArgs(trailingOnly = TRUE)[1]
pick <- c("Italy", "Norway", "Chile", "Japan", "Switzerland", "Madagascar", "Lesotho", "South Africa", "Fiji", "Russia")
ringText <- function(m) paste0("(", paste(sprintf("%.6f %.6f", m[, 1], m[, 2]), collapse = ","), ")")
rows <- c("name,WKT")
for (i in seq_along(countries50@polygons)) {
  name <- as.character(countries50@data$admin[i])
  if (!(name %in% pick)) next
  ps <- countries50@polygons[[i]]@Polygons
  owner <- as.integer(strsplit(comment(countries50@polygons[[i]]), " ")[[1]])
  parts <- c()
  for (j in seq_along(ps)) {
    if (owner[j] != 0) next
    rings <- c(ringText(ps[[j]]@coords))
    for (h in which(owner == j)) rings <- c(rings, ringText(ps[[h]]@coords))
    parts <- c(parts, paste0("(", paste(rings, collapse = ","), ")"))
  }
  rows <- c(rows, sprintf("\"%s\",\"MULTIPOLYGON(%s)\"", name, paste(parts, collapse = ",")))
}
writeLines(rows, out)
