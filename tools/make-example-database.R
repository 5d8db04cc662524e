# Writes the small example gene set database shipped in
# inst/extdata/example/: the sixteen database files and the gene-name files
# (versioned layout, types "symbol" and "entrez"), through the package's own
# writers, so the installed tarvo must be current (tools/install-package).
# Deterministic: running it again reproduces the files' contents. Run from
# the package root:
#   Rscript tools/make-example-database.R
# Validate with validate_database_files(prefix, 100L), where prefix is the
# directory with a trailing separator.

library(tarvo)

out_dir <- file.path("inst", "extdata", "example")
dir.create(out_dir, recursive = TRUE, showWarnings = FALSE)
prefix <- file.path(out_dir, "")

# Genes: symbol and Entrez Gene identifier, numbered 0 to 99 in this order.
genes <- matrix(ncol = 2, byrow = TRUE, c(
  "TP53", "7157", "BRCA1", "672", "BRCA2", "675", "EGFR", "1956", "MYC", "4609",
  "KRAS", "3845", "PTEN", "5728", "AKT1", "207", "CDKN1A", "1026", "BAX", "581",
  "BCL2", "596", "CASP3", "836", "CASP8", "841", "CASP9", "842", "FAS", "355",
  "FASLG", "356", "TNF", "7124", "IL6", "3569", "IL1B", "3553", "STAT3", "6774",
  "JAK2", "3717", "MAPK1", "5594", "MAPK3", "5595", "MAP2K1", "5604", "BRAF", "673",
  "RAF1", "5894", "HRAS", "3265", "NRAS", "4893", "PIK3CA", "5290", "MTOR", "2475",
  "RB1", "5925", "CDK4", "1019", "CDK6", "1021", "CCND1", "595", "CCNE1", "898",
  "E2F1", "1869", "MDM2", "4193", "ATM", "472", "ATR", "545", "CHEK1", "1111",
  "CHEK2", "11200", "GAPDH", "2597", "ACTB", "60", "HIF1A", "3091", "VEGFA", "7422",
  "NFKB1", "4790", "RELA", "5970", "IKBKB", "3551", "TGFB1", "7040", "SMAD2", "4087",
  "SMAD3", "4088", "SMAD4", "4089", "CTNNB1", "1499", "APC", "324", "GSK3B", "2932",
  "WNT1", "7471", "NOTCH1", "4851", "HES1", "3280", "SOX2", "6657", "POU5F1", "5460",
  "NANOG", "79923", "KLF4", "9314", "CD4", "920", "CD8A", "925", "CD19", "930",
  "PTPRC", "5788", "FOXP3", "50943", "IFNG", "3458", "IL2", "3558", "IL10", "3586",
  "GZMB", "3002", "PRF1", "5551", "CXCL8", "3576", "CCL2", "6347", "TLR4", "7099",
  "MYD88", "4615", "IRF3", "3661", "ESR1", "2099", "AR", "367", "ERBB2", "2064",
  "MET", "4233", "ALK", "238", "ABL1", "25", "JUN", "3725", "FOS", "2353",
  "EP300", "2033", "CREBBP", "1387", "HDAC1", "3065", "DNMT1", "1786", "EZH2", "2146",
  "PCNA", "5111", "MKI67", "4288", "TOP2A", "7153", "AURKA", "6790", "PLK1", "5347",
  "BUB1", "699", "CDC20", "991", "CDK1", "983", "CCNB1", "891", "LDHA", "3939"
))
num_genes <- nrow(genes)

collections <- data.frame(
  title = c("H: hallmark gene sets", "C2: curated gene sets",
            "C5: ontology gene sets", "C7: immunologic signature gene sets"),
  description = c(
    "Coherently expressed signatures derived by aggregating many MSigDB-style gene sets",
    "Canonical pathways from KEGG, Reactome, BioCarta, PID & WikiPathways (v2023.1)",
    "Gene Ontology terms: biological process (BP), molecular function (MF) and cellular component (CC)",
    "Sets of genes up- or down-regulated in immune cells after perturbation; see GEO for details."),
  species = c("9606", "9606", "9606", "10090"),
  maintainer = c("tarvo example data", "tarvo example data", "tarvo example data", "tarvo example data"),
  source = c("https://example.org/genesets/h", "https://example.org/genesets/c2",
             "https://example.org/genesets/c5", "https://example.org/genesets/c7"),
  stringsAsFactors = FALSE
)

beta <- "\u03b2"  # a non-ASCII character, which separates tokens
sets <- matrix(ncol = 2, byrow = TRUE, c(
  # H
  "HALLMARK_APOPTOSIS", "Genes mediating programmed cell death (apoptosis) by activation of caspases.",
  "HALLMARK_P53_PATHWAY", "Genes involved in p53 pathways and networks.",
  "HALLMARK_MYC_TARGETS_V1", "A subgroup of genes regulated by MYC - version 1 (v1).",
  "HALLMARK_E2F_TARGETS", "Genes encoding cell cycle related targets of E2F transcription factors.",
  "HALLMARK_G2M_CHECKPOINT", "Genes involved in the G2/M checkpoint, as in progression through the cell division cycle.",
  "HALLMARK_HYPOXIA", "Genes up-regulated in response to low oxygen levels (hypoxia).",
  "HALLMARK_GLYCOLYSIS", "Genes encoding proteins involved in glycolysis and gluconeogenesis.",
  "HALLMARK_TNFA_SIGNALING_VIA_NFKB", "Genes regulated by NF-kB in response to TNF [GeneID=7124].",
  "HALLMARK_IL6_JAK_STAT3_SIGNALING", "Genes up-regulated by IL6 [GeneID=3569] via STAT3 [GeneID=6774], e.g., during acute inflammation.",
  "HALLMARK_INFLAMMATORY_RESPONSE", "Genes defining inflammatory response.",
  "HALLMARK_WNT_BETA_CATENIN_SIGNALING", paste0("Genes up-regulated by activation of WNT signaling through accumulation of ", beta, "-catenin (CTNNB1)."),
  "HALLMARK_TGF_BETA_SIGNALING", "Genes up-regulated in response to TGFB1 [GeneID=7040].",
  "HALLMARK_DNA_REPAIR", "Genes involved in DNA repair.",
  "HALLMARK_MTORC1_SIGNALING", "Genes up-regulated through activation of mTORC1 complex.",
  "HALLMARK_ESTROGEN_RESPONSE_EARLY", "Genes defining early response to estrogen.",
  # C2
  "KEGG_CELL_CYCLE", "Cell cycle",
  "KEGG_APOPTOSIS", "Apoptosis",
  "KEGG_MAPK_SIGNALING_PATHWAY", "MAPK signaling pathway",
  "KEGG_WNT_SIGNALING_PATHWAY", "Wnt signaling pathway",
  "KEGG_P53_SIGNALING_PATHWAY", "p53 signaling pathway",
  "KEGG_JAK_STAT_SIGNALING_PATHWAY", "Jak-STAT signaling pathway",
  "REACTOME_SIGNALING_BY_EGFR", "Signaling by EGFR",
  "REACTOME_DNA_REPLICATION", "DNA Replication",
  "REACTOME_TCR_SIGNALING", "TCR signaling",
  "REACTOME_GLYCOLYSIS", "Glycolysis",
  "BIOCARTA_P53_PATHWAY", "p53 Signaling Pathway",
  "BIOCARTA_TNFR1_PATHWAY", "TNFR1 Signaling Pathway",
  "PID_MYC_ACTIV_PATHWAY", "Validated targets of C-MYC transcriptional activation",
  "WP_NOTCH_SIGNALING", "Notch signaling -- WP268 (Homo sapiens)",
  # C5
  "GOBP_APOPTOTIC_PROCESS", "A programmed cell death process which begins when a cell receives an internal or external signal. [GO:0006915]",
  "GOBP_CELL_CYCLE_G1_S_PHASE_TRANSITION", "The cell cycle process by which a cell in G1 phase commits to S phase. [GO:0044843]",
  "GOBP_REGULATION_OF_MAPK_CASCADE", "Any process that modulates the frequency, rate or extent of signal transduction mediated by the MAPK cascade.",
  "GOBP_T_CELL_ACTIVATION", "The change in morphology and behavior of a T cell resulting from exposure to a mitogen, cytokine, chemokine, cellular ligand, or an antigen.",
  "GOBP_RESPONSE_TO_HYPOXIA", "Any process that results in a change in state or activity of a cell as a result of a stimulus indicating lowered oxygen tension.",
  "GOBP_DNA_DAMAGE_RESPONSE", "Any process that results in a change in state or activity of a cell as a result of a stimulus indicating damage to its DNA.",
  "GOBP_WNT_SIGNALING_PATHWAY", "The series of molecular signals initiated by binding of a Wnt protein to a frizzled family receptor on the surface of the target cell.",
  "GOMF_PROTEIN_KINASE_ACTIVITY", "Catalysis of the phosphorylation of an amino acid residue in a protein: ATP + a protein = ADP + a phosphoprotein.",
  "GOMF_DNA_BINDING_TRANSCRIPTION_FACTOR_ACTIVITY", "A protein that interacts selectively and non-covalently with a specific DNA sequence in order to modulate transcription.",
  "GOCC_NUCLEAR_CHROMOSOME", "A chromosome that encodes the nuclear genome and is found in the nucleus of a eukaryotic cell.",
  "GOBP_GLUCOSE_METABOLIC_PROCESS", "The chemical reactions and pathways involving glucose, the aldohexose gluco-hexose.",
  "GOBP_NEGATIVE_REGULATION_OF_CELL_POPULATION_PROLIFERATION", "Any process that stops, prevents or reduces the rate or extent of cell proliferation.",
  # C7
  "GSE22886_NAIVE_CD4_TCELL_VS_48H_ACT_TH1_UP", "Genes up-regulated in comparison of naive CD4 [GeneID=920] T cells versus Th1 cells at 48 h after activation.",
  "GSE22886_NAIVE_CD4_TCELL_VS_48H_ACT_TH1_DN", "Genes down-regulated in comparison of naive CD4 [GeneID=920] T cells versus Th1 cells at 48 h after activation.",
  "GSE9650_EFFECTOR_VS_MEMORY_CD8_TCELL_UP", "Genes up-regulated in comparison of effector CD8 T cells versus memory CD8 T cells.",
  "GSE14000_UNSTIM_VS_4H_LPS_DC_DN", "Genes down-regulated in comparison of unstimulated dendritic cells (DC) versus DC 4 h after LPS (TLR4 agonist).",
  "GSE3982_MAC_VS_NEUTROPHIL_LPS_STIM_UP", "Genes up-regulated in comparison of LPS-stimulated macrophages versus LPS-stimulated neutrophils.",
  "GSE7509_DC_VS_MONOCYTE_UP", "Genes up-regulated in comparison of dendritic cells (DC) versus monocytes.",
  "GOLDRATH_EFF_VS_MEMORY_CD8_TCELL_DN", "Genes down-regulated in effector vs memory CD8 T cells (Goldrath et al., 2004)."
))
collections$sets <- c(15, 14, 12, 7)
stopifnot(sum(collections$sets) == nrow(sets))

# Members: a fixed pseudo-random draw, 0-based gene numbers in increasing
# order. The last gene is left out of every set.
set.seed(20240501, kind = "Mersenne-Twister", normal.kind = "Inversion", sample.kind = "Rejection")
members <- lapply(seq_len(nrow(sets)), function(i) {
  sort(sample.int(num_genes - 1L, 3L + sample.int(20L, 1L)) - 1L)
})

collection_of_set <- rep(seq_len(nrow(collections)), collections$sets)
write_database(
  prefix,
  collections = collections[c("title", "description", "species", "maintainer", "source")],
  sets = data.frame(name = sets[, 1], description = sets[, 2], collection = collection_of_set),
  set_genes = lapply(members, function(m) m + 1L),
  num_genes = num_genes
)
write_gene_files(prefix, list(symbol = genes[, 1], entrez = genes[, 2]), layout = "versioned")

cat("wrote", nrow(collections), "collections,", nrow(sets), "sets and", num_genes, "genes to", out_dir, "\n")
