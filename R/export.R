# Sets out of a database, in the forms other tools take: GMT files, named
# lists, term-to-gene tables and GSEABase's GeneSetCollection.

# The sets asked for (every set for NULL) with their genes in `type`.
export_sets <- function(db, sets, type) {
  state <- db_state(db)
  sets <- if (is.null(sets)) seq_len(nrow(state$sets)) else resolve_sets(state, sets)
  type <- output_type(state, type)
  genes <- gene_lists_as(state, set_gene_numbers(state, sets), type)
  list(state = state, sets = sets, type = type, name = state$sets$name[sets],
       description = state$sets$description[sets], genes = genes)
}

#' Gene sets out to other tools
#'
#' Give sets of a database in the forms other tools take:
#' \describe{
#'   \item{`write_gmt()`}{a GMT file: one line per set with its name, its
#'     description and its genes, separated by tabs (read back by
#'     [read_gmt()] and [import_gmt()]);}
#'   \item{`as_gene_set_list()`}{a named list of gene vectors, as taken by
#'     rank-based enrichment tools;}
#'   \item{`as_term_to_gene()`}{a two-column data frame of set names
#'     (`term`) and genes (`gene`), one row per gene of each set;}
#'   \item{`as_gene_set_collection()`}{a `GeneSetCollection` of the
#'     Bioconductor package \pkg{GSEABase}, which must be installed.}
#' }
#'
#' Genes are given as identifiers of `type` by the rules of
#' [gene_numbers()]: by default the database's first identifier type; a gene
#' without a name in the type is left out with a warning, and an identifier
#' appears once per set.
#'
#' In a `GeneSetCollection` every set is a `GeneSet` with the set's name,
#' its description as short description, and a gene identifier type of
#' GSEABase chosen by the name of `type` (case aside): `symbol` gives
#' `SymbolIdentifier`, `entrez` (or `entrezid`, `entrezgene`, `ncbigene`,
#' `geneid`) `EntrezIdentifier`, `ensembl` (or `ensemblgene`, `ensg`)
#' `ENSEMBLIdentifier`, `uniprot` `UniprotIdentifier`, `refseq`
#' `RefseqIdentifier`, `genename` `GenenameIdentifier`, `enzyme` (or `ec`)
#' `EnzymeIdentifier`, and any other type, or gene numbers,
#' `NullIdentifier`. The organism of each set is named from the NCBI
#' taxonomy identifier its collection gives as species: the scientific name
#' for the organisms most studied (9606 `"Homo sapiens"`, 10090
#' `"Mus musculus"`, 10116 `"Rattus norvegicus"`, 7955 `"Danio rerio"`,
#' 7227 `"Drosophila melanogaster"`, 6239 `"Caenorhabditis elegans"`, 4932
#' and 559292 `"Saccharomyces cerevisiae"`, 3702 `"Arabidopsis thaliana"`,
#' 9913 `"Bos taurus"`, 9031 `"Gallus gallus"`, 9823 `"Sus scrofa"`, 9615
#' `"Canis lupus familiaris"`, 9544 `"Macaca mulatta"`, 8364
#' `"Xenopus tropicalis"`), `"NCBI taxon N"` for any other, and left empty
#' for species 0. Its set names must be distinct, so sets that share a
#' name are refused (choose among them by number).
#'
#' @inheritParams fetch_collections
#' @param sets Set numbers (from 1) or set names; `NULL` for every set.
#' @param file The GMT file to write; a name ending in `.gz` is written
#'   gzip-compressed. It is written under a temporary name beside it,
#'   synced to disk and renamed into place only when complete: a full disk
#'   ends in a `tarvo_write_error` naming the reason and leaves the file
#'   that was there whole.
#' @param type The identifier type of the genes, or `"number"` for gene
#'   numbers; by default the database's first type.
#'
#' @return `write_gmt()`: `file`, invisibly. `as_gene_set_list()`: a list
#'   named by set name, with the genes of each set. `as_term_to_gene()`: a
#'   data frame with the columns `term` and `gene`. `as_gene_set_collection()`:
#'   a `GSEABase::GeneSetCollection`. Sets are in the order asked for
#'   (database order for `NULL`). The file name that `write_gmt()`
#'   returns, the list and the table carry where the sets came from as the
#'   attribute `"provenance"` (see [provenance()]).
#'
#' @examples
#' db <- open_database(system.file("extdata", "example", package = "tarvo"))
#' gmt <- tempfile(fileext = ".gmt")
#' write_gmt(db, 1:3, gmt)
#' read_gmt(gmt)$sets
#' str(as_gene_set_list(db, 1:2))
#' head(as_term_to_gene(db))
#' unlink(gmt)
#' \dontrun{
#' # Loading GSEABase alone takes longer than the examples may.
#' as_gene_set_collection(db, 1:3)
#' }
#' @md
#' @export
write_gmt <- function(db, sets = NULL, file, type = NULL) {
  file <- check_path(file, "file")
  x <- export_sets(db, sets, type)
  # One line per set: its name, its description and its genes.
  fields <- unlist(lapply(seq_along(x$name), function(k) c(x$name[k], x$description[k], x$genes[[k]])),
                   use.names = FALSE)
  if (is.null(fields)) fields <- character(0)
  fields <- enc2utf8(as.character(fields))
  path <- path.expand(file)
  if (!dir.exists(dirname(path))) write_error("cannot write '", file, "': its directory does not exist", file = file)
  level <- if (grepl("\\.gz$", path, ignore.case = TRUE)) 6L else -1L
  replace_file(path, file, lay_out(fields, 2L + lengths(x$genes, use.names = FALSE)), level)
  invisible(structure(file, provenance = db_provenance(x$state)))
}

#' @rdname write_gmt
#' @export
as_gene_set_list <- function(db, sets = NULL, type = NULL) {
  x <- export_sets(db, sets, type)
  structure(stats::setNames(unname(x$genes), x$name), provenance = db_provenance(x$state))
}

#' @rdname write_gmt
#' @export
as_term_to_gene <- function(db, sets = NULL, type = NULL) {
  x <- export_sets(db, sets, type)
  gene <- unlist(x$genes, use.names = FALSE)
  if (is.null(gene)) gene <- if (x$type == "number") integer(0) else character(0)
  structure(data.frame(term = rep.int(x$name, lengths(x$genes)), gene = gene, stringsAsFactors = FALSE),
            provenance = db_provenance(x$state))
}

#' @rdname write_gmt
#' @export
as_gene_set_collection <- function(db, sets = NULL, type = NULL) {
  if (!requireNamespace("GSEABase", quietly = TRUE)) {
    stop(tarvo_condition(paste0(
      "as_gene_set_collection() needs the Bioconductor package GSEABase: install it with ",
      "BiocManager::install(\"GSEABase\") (or Debian's r-bioc-gseabase)"), "tarvo_dependency_error"))
  }
  state <- db_state(db)
  picked <- if (is.null(sets)) seq_len(nrow(state$sets)) else resolve_sets(state, sets)
  names <- state$sets$name[picked]
  if (anyDuplicated(names)) {
    shared <- unique(names[duplicated(names)])
    arg_error("sets", " holds sets that share the name", if (length(shared) > 1L) "s", " ", list_items(shared, 5L),
              ", but the sets of a GeneSetCollection have distinct names; choose among them by number")
  }
  x <- export_sets(db, picked, type)
  id_type <- gseabase_identifier(x$type)
  organism <- organism_of_taxon(state$collections$species)[state$sets$collection[x$sets]]
  GSEABase::GeneSetCollection(gene_sets_like(x, id_type, organism))
}

# One GeneSet per set of `x` (from export_sets()), as GSEABase::GeneSet()
# makes them. The constructor's generic initialize() and validity check
# take about a third of a millisecond a set, most of the time of a large
# collection, so one GeneSet is made through it and the others are copies
# of it with their own slots. The slots set hold what the constructor
# would have checked: character vectors (genes distinct within a set, as
# export_sets() gives them) and scalar texts. Each set's identifier is the
# made set's, unique in the session, with the set's position appended.
gene_sets_like <- function(x, id_type, organism) {
  model <- GSEABase::GeneSet(character(0), setName = "", shortDescription = "", geneIdType = id_type,
                             organism = "")
  id <- paste0(GSEABase::setIdentifier(model), ":", seq_along(x$sets))
  genes <- x$genes
  if (identical(x$type, "number")) genes <- lapply(genes, as.character)
  names <- as.character(x$name)
  descriptions <- as.character(x$description)
  organism <- as.character(organism)
  lapply(seq_along(x$sets), function(k) {
    one <- model
    attr(one, "setName") <- names[k]
    attr(one, "setIdentifier") <- id[k]
    attr(one, "shortDescription") <- descriptions[k]
    attr(one, "organism") <- organism[k]
    attr(one, "geneIds") <- genes[[k]]
    one
  })
}

# Organism names for NCBI taxonomy identifiers, as GeneSet objects hold
# them; without a table of every taxon, the others keep their number.
organism_of_taxon <- function(taxon) {
  known <- c(`9606` = "Homo sapiens", `10090` = "Mus musculus", `10116` = "Rattus norvegicus",
             `7955` = "Danio rerio", `7227` = "Drosophila melanogaster", `6239` = "Caenorhabditis elegans",
             `4932` = "Saccharomyces cerevisiae", `559292` = "Saccharomyces cerevisiae",
             `3702` = "Arabidopsis thaliana", `9913` = "Bos taurus", `9031` = "Gallus gallus",
             `9823` = "Sus scrofa", `9615` = "Canis lupus familiaris", `9544` = "Macaca mulatta",
             `8364` = "Xenopus tropicalis")
  key <- format(taxon, scientific = FALSE, trim = TRUE)
  out <- unname(known[key])
  out[is.na(out)] <- paste("NCBI taxon", key[is.na(out)])
  out[taxon == 0] <- ""
  out
}

# The GSEABase identifier object for an identifier type of the database.
gseabase_identifier <- function(type) {
  key <- tolower(type)
  make <- if (key == "symbol") {
    GSEABase::SymbolIdentifier
  } else if (key %in% c("entrez", "entrezid", "entrezgene", "ncbigene", "geneid")) {
    GSEABase::EntrezIdentifier
  } else if (key %in% c("ensembl", "ensemblgene", "ensg")) {
    GSEABase::ENSEMBLIdentifier
  } else if (key == "uniprot") {
    GSEABase::UniprotIdentifier
  } else if (key == "refseq") {
    GSEABase::RefseqIdentifier
  } else if (key == "genename") {
    GSEABase::GenenameIdentifier
  } else if (key %in% c("enzyme", "ec")) {
    GSEABase::EnzymeIdentifier
  } else {
    GSEABase::NullIdentifier
  }
  make()
}
