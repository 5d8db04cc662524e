# Writes the example gene set database shipped in inst/extdata/example/: a
# few hundred Gene Ontology terms with the human genes annotated to them,
# taken from Bioconductor's GO.db and org.Hs.eg.db (Debian's r-bioc-go.db
# and r-bioc-org.hs.eg.db, installed by `tools/install-deps --example`),
# written by the package's own writers. Run it through
#   tools/make-example-database
# which installs this tree into a private library first, or, with a current
# tarvo installed, from the package root:
#   Rscript tools/make-example-database.R [output directory]
#
# The same annotation packages give the same bytes on every run: the terms
# are chosen by fixed rules, sets and genes are written in a fixed order,
# and nothing records a date or a path. The attribution in inst/COPYRIGHTS
# names the versions and counts: update it with them.
#
# What is in it:
# - three collections, one per GO ontology (biological process, molecular
#   function, cellular component), species 9606;
# - per ontology, the terms of a hand-picked list that make familiar
#   examples (DNA repair and its kinds, DNA damage checkpoints, apoptotic
#   signalling by p53, immune and inflammatory response, glycolysis,
#   oxidative phosphorylation, ...), the direct children of a few of them,
#   and a spread of other terms of 5 to 500 genes: the candidates ordered by
#   GO identifier and taken at evenly spaced positions;
# - the genes of a term are the Entrez genes annotated to it or to any of
#   its descendants, with any evidence code (org.Hs.egGO2ALLEGS), as
#   enrichment tools count them;
# - the genes of the database are those in at least one of its sets,
#   numbered in increasing order of their Entrez identifier, with
#   gene-name files for symbol (org.Hs.egSYMBOL), entrez and ensembl
#   (org.Hs.egENSEMBL; a gene may have several Ensembl identifiers, or none).
#
# Set names follow the MSigDB convention for GO terms (GOBP_, GOMF_ or GOCC_
# and the term name in upper case with underscores), which GSEA users know,
# which stay readable in overlap tables that show names alone, and whose
# words are all search tokens. The description starts with the term name
# and its GO identifier, then the start of the GO definition, so that a
# search finds a term by its own words, its identifier or its definition.

suppressPackageStartupMessages({
  library(tarvo)
  library(GO.db)
  library(org.Hs.eg.db)
})

args <- commandArgs(trailingOnly = TRUE)
out_dir <- if (length(args)) args[1] else file.path("inst", "extdata", "example")

# The numbers of terms per ontology: hand-picked terms and their children
# count towards these, the spread fills the rest.
terms_per_ontology <- c(BP = 300L, MF = 100L, CC = 100L)
spread_sizes <- c(5L, 500L)

# Hand-picked terms, in the order they are written (first in their
# collection). A term marked TRUE brings its direct children of 5 to 500
# genes along.
picked <- read.table(header = TRUE, colClasses = "character", text = "
go_id       children  note
GO:0006281  TRUE      DNA_repair
GO:0006302  TRUE      double-strand_break_repair
GO:0000724  FALSE     DSB_repair_via_homologous_recombination
GO:0006303  FALSE     DSB_repair_via_NHEJ
GO:0006298  FALSE     mismatch_repair
GO:0006289  FALSE     nucleotide-excision_repair
GO:0006284  FALSE     base-excision_repair
GO:0036297  FALSE     interstrand_cross-link_repair
GO:0019985  FALSE     translesion_synthesis
GO:0006974  FALSE     DNA_damage_response
GO:0000077  TRUE      DNA_damage_checkpoint_signaling
GO:0000075  FALSE     cell_cycle_checkpoint_signaling
GO:0007093  FALSE     mitotic_cell_cycle_checkpoint_signaling
GO:0031571  FALSE     mitotic_G1_DNA_damage_checkpoint
GO:0007095  FALSE     mitotic_G2_DNA_damage_checkpoint
GO:0007094  FALSE     mitotic_spindle_assembly_checkpoint
GO:0006260  FALSE     DNA_replication
GO:0000082  FALSE     G1/S_transition
GO:0000086  FALSE     G2/M_transition
GO:0007059  FALSE     chromosome_segregation
GO:0000723  FALSE     telomere_maintenance
GO:0090398  FALSE     cellular_senescence
GO:0006915  FALSE     apoptotic_process
GO:0097193  TRUE      intrinsic_apoptotic_signaling_pathway
GO:0072332  FALSE     intrinsic_apoptotic_by_p53
GO:0042771  FALSE     intrinsic_apoptotic_DNA_damage_by_p53
GO:0097191  FALSE     extrinsic_apoptotic_signaling_pathway
GO:0008625  FALSE     extrinsic_apoptotic_via_death_domain_receptors
GO:0006955  FALSE     immune_response
GO:0045087  FALSE     innate_immune_response
GO:0002250  FALSE     adaptive_immune_response
GO:0006954  FALSE     inflammatory_response
GO:0050852  FALSE     TCR_signaling
GO:0050853  FALSE     BCR_signaling
GO:0002224  FALSE     toll-like_receptor_signaling
GO:0060337  FALSE     type_I_interferon_signaling
GO:0060333  FALSE     interferon-gamma_signaling
GO:0033209  FALSE     TNF_signaling
GO:0070498  FALSE     IL-1_signaling
GO:0038061  FALSE     NIK/NF-kappaB_signaling
GO:0006096  FALSE     glycolytic_process
GO:0006094  FALSE     gluconeogenesis
GO:0006099  FALSE     TCA_cycle
GO:0006119  FALSE     oxidative_phosphorylation
GO:0006120  FALSE     complex_I_electron_transport
GO:0006635  FALSE     fatty_acid_beta-oxidation
GO:0008203  FALSE     cholesterol_metabolic_process
GO:0001666  FALSE     response_to_hypoxia
GO:0006979  FALSE     response_to_oxidative_stress
GO:0030968  FALSE     ER_unfolded_protein_response
GO:0006914  FALSE     autophagy
GO:0000422  FALSE     mitophagy
GO:0016055  FALSE     Wnt_signaling
GO:0007179  FALSE     TGF-beta_receptor_signaling
GO:0007219  FALSE     Notch_signaling
GO:0007173  FALSE     EGFR_signaling
GO:0000165  FALSE     MAPK_cascade
GO:0001525  FALSE     angiogenesis
GO:0001837  FALSE     epithelial_to_mesenchymal_transition
GO:0030198  FALSE     extracellular_matrix_organization
GO:0007596  FALSE     blood_coagulation
GO:0008380  FALSE     RNA_splicing
GO:0006364  FALSE     rRNA_processing
GO:0003684  FALSE     damaged_DNA_binding
GO:0003697  FALSE     single-stranded_DNA_binding
GO:0003678  FALSE     DNA_helicase_activity
GO:0004518  FALSE     nuclease_activity
GO:0003950  FALSE     NAD+_ADP-ribosyltransferase_activity
GO:0004672  FALSE     protein_kinase_activity
GO:0004713  FALSE     protein_tyrosine_kinase_activity
GO:0004721  FALSE     phosphoprotein_phosphatase_activity
GO:0061630  FALSE     ubiquitin_protein_ligase_activity
GO:0097153  FALSE     caspase_activity_in_apoptosis
GO:0005035  FALSE     death_receptor_activity
GO:0005125  FALSE     cytokine_activity
GO:0008009  FALSE     chemokine_activity
GO:0004896  FALSE     cytokine_receptor_activity
GO:0004879  FALSE     nuclear_receptor_activity
GO:0003713  FALSE     transcription_coactivator_activity
GO:0042393  FALSE     histone_binding
GO:0008137  FALSE     NADH_dehydrogenase_(ubiquinone)_activity
GO:0009055  FALSE     electron_transfer_activity
GO:0003924  FALSE     GTPase_activity
GO:0003735  FALSE     structural_constituent_of_ribosome
GO:0005201  FALSE     ECM_structural_constituent
GO:0051082  FALSE     unfolded_protein_binding
GO:0035861  FALSE     site_of_double-strand_break
GO:0005657  FALSE     replication_fork
GO:0000109  FALSE     nucleotide-excision_repair_complex
GO:0032300  FALSE     mismatch_repair_complex
GO:0070531  FALSE     BRCA1-A_complex
GO:0043240  FALSE     Fanconi_anaemia_nuclear_complex
GO:0000781  FALSE     telomeric_region
GO:0000776  FALSE     kinetochore
GO:0005813  FALSE     centrosome
GO:0043293  FALSE     apoptosome
GO:0031264  FALSE     death-inducing_signaling_complex
GO:0005747  FALSE     respiratory_chain_complex_I
GO:0005753  FALSE     mitochondrial_ATP_synthase_complex
GO:0005743  FALSE     mitochondrial_inner_membrane
GO:0000502  FALSE     proteasome_complex
GO:0022625  FALSE     cytosolic_large_ribosomal_subunit
GO:0042613  FALSE     MHC_class_II_protein_complex
GO:0009897  FALSE     external_side_of_plasma_membrane
GO:0005581  FALSE     collagen_trimer
GO:0005925  FALSE     focal_adhesion
GO:0005764  FALSE     lysosome
GO:0005777  FALSE     peroxisome
GO:0005681  FALSE     spliceosomal_complex
")
picked$children <- as.logical(picked$children)

# Genes of every term, as sorted unique Entrez identifiers (integers).
term_genes <- lapply(as.list(org.Hs.egGO2ALLEGS), function(x) sort(unique(as.integer(x))))
term_ids <- sort(names(term_genes), method = "radix")
term_genes <- term_genes[term_ids]
term_sizes <- lengths(term_genes)
term_ontology <- Ontology(term_ids)

missing <- setdiff(picked$go_id, term_ids)
if (length(missing)) stop("picked terms without human genes: ", paste(missing, collapse = ", "))
picked$ontology <- term_ontology[match(picked$go_id, term_ids)]

children_maps <- list(BP = GOBPCHILDREN, MF = GOMFCHILDREN, CC = GOCCCHILDREN)
in_spread <- function(ids) {
  ids %in% term_ids & term_sizes[match(ids, term_ids)] >= spread_sizes[1] &
    term_sizes[match(ids, term_ids)] <= spread_sizes[2]
}

chosen <- list()
for (ontology in names(terms_per_ontology)) {
  ids <- picked$go_id[picked$ontology == ontology]
  parents <- picked$go_id[picked$ontology == ontology & picked$children]
  for (parent in parents) {
    kids <- sort(unique(unlist(AnnotationDbi::mget(parent, children_maps[[ontology]]), use.names = FALSE)),
                 method = "radix")
    kids <- kids[in_spread(kids) & !kids %in% ids]
    ids <- c(ids, kids)
  }
  wanted <- terms_per_ontology[[ontology]] - length(ids)
  if (wanted < 0) stop("more picked terms than room for in ", ontology)
  candidates <- term_ids[term_ontology == ontology & in_spread(term_ids) & !term_ids %in% ids]
  spread <- candidates[unique(round(seq(1, length(candidates), length.out = wanted)))]
  chosen[[ontology]] <- c(ids, spread)
}

# Texts. GO definitions are kept to their first sentence and at most about
# 200 characters, cut between words.
one_line <- function(x) trimws(gsub("[[:space:]]+", " ", x))
shorten <- function(text, limit = 200L) {
  if (is.na(text)) return("")
  text <- one_line(text)
  # A sentence ends at ". " before a capital letter, which skips "e.g. an".
  first <- regmatches(text, regexpr("^.*?[.](?= [A-Z])", text, perl = TRUE))
  if (length(first)) text <- first
  if (nchar(text) > limit) {
    cut <- substr(text, 1L, limit)
    text <- paste0(sub("[ ,;:(]+[^ ]*$", "", cut), "...")
  }
  text
}
set_name <- function(ontology, term) {
  paste0("GO", ontology, "_", toupper(gsub("^_+|_+$", "", gsub("[^A-Za-z0-9]+", "_", term))))
}

ids <- unlist(chosen, use.names = FALSE)
ontology_of <- rep(names(chosen), lengths(chosen))
terms <- one_line(Term(ids))
definitions <- vapply(Definition(ids), shorten, "", USE.NAMES = FALSE)
names <- set_name(ontology_of, terms)
if (anyDuplicated(names)) stop("two terms give the set name ", names[anyDuplicated(names)])
descriptions <- paste0(terms, " (", ids, ")", ifelse(nzchar(definitions), ". ", ""), definitions)
members <- term_genes[ids]

# The genes: every gene of some set, by increasing Entrez identifier.
entrez <- sort(unique(unlist(members, use.names = FALSE)))
entrez_text <- as.character(entrez)
symbols <- AnnotationDbi::mget(entrez_text, org.Hs.egSYMBOL, ifnotfound = NA)
symbols <- lapply(symbols, function(s) sort(unique(as.character(s[!is.na(s)])), method = "radix"))
ensembl <- AnnotationDbi::mget(entrez_text, org.Hs.egENSEMBL, ifnotfound = NA)
ensembl <- lapply(ensembl, function(s) sort(unique(as.character(s[!is.na(s)])), method = "radix"))

info <- rbind(GO_dbInfo(), org.Hs.eg_dbInfo())
meta <- function(name) info$value[match(name, info$name)]
versions <- sprintf("GO.db %s and org.Hs.eg.db %s", packageVersion("GO.db"), packageVersion("org.Hs.eg.db"))
ontology_names <- c(BP = "biological process", MF = "molecular function", CC = "cellular component")
counts <- lengths(chosen)
collections <- data.frame(
  title = paste0("GO ", ontology_names[names(chosen)], " (", names(chosen), "), human"),
  description = paste0(
    counts, " Gene Ontology ", ontology_names[names(chosen)], " terms with the human genes annotated ",
    "to each term or to its descendants, any evidence code. GO release ", meta("GOSOURCEDATE"),
    ", gene annotation from Entrez Gene ", meta("GOEGSOURCEDATE"), " (", versions, "). ",
    "A subset chosen as example data for tarvo; GO is licensed under CC BY 4.0 by the Gene Ontology Consortium."),
  species = 9606,
  maintainer = "tarvo developers (example data)",
  source = paste0("http://geneontology.org/ via Bioconductor ", versions),
  stringsAsFactors = FALSE
)

# Written to a fresh directory, then moved over the shipped copy, so that
# nothing of an older example is left beside it.
staging <- file.path(tempfile("example"), "")
write_database(
  staging,
  collections = collections,
  sets = data.frame(name = names, description = descriptions, collection = match(ontology_of, names(chosen))),
  set_genes = lapply(members, match, entrez),
  num_genes = length(entrez)
)
write_gene_files(staging, list(symbol = unname(symbols), entrez = entrez_text, ensembl = unname(ensembl)))
stopifnot(validate_gene_files(staging) == length(entrez),
          validate_database_files(staging, length(entrez)))

dir.create(out_dir, recursive = TRUE, showWarnings = FALSE)
unlink(list.files(out_dir, full.names = TRUE, all.files = TRUE, no.. = TRUE), recursive = TRUE)
files <- list.files(staging)
stopifnot(all(file.copy(file.path(staging, files), out_dir, copy.date = FALSE)))
unlink(staging, recursive = TRUE)

cat(sprintf("wrote %d sets (%s) over %d genes to %s\n", length(ids),
            paste(sprintf("%d %s", counts, names(chosen)), collapse = ", "), length(entrez), out_dir))
