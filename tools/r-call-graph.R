# Which files of R/ call which: each file's top-level functions, the calls
# between files (by name, as R resolves them inside the package namespace)
# and the circles among them (strongly connected components of more than
# one file).
#   Rscript tools/r-call-graph.R            the graph and its circles
#   Rscript tools/r-call-graph.R --calls    also the functions behind each edge
# The tests source this file (`r_call_graph()`, `r_call_cycles()`) to keep
# R/ free of circles; run from the package root or give the R/ folder as
# `dir`.

# Top-level definitions of one file, as the expressions assigned:
# functions (`name <- function(...)`), and the objects the package builds
# at load time (the environments of session state, constants), whose
# readers depend on the file as much as callers of its functions do.
r_file_functions <- function(path) {
    exprs <- parse(path, keep.source = FALSE)
    out <- list()
    for (e in exprs) {
        if (is.call(e) && length(e) == 3L &&
            (identical(e[[1L]], as.name("<-")) || identical(e[[1L]], as.name("="))) &&
            is.name(e[[2L]])) {
            out[[as.character(e[[2L]])]] <- e[[3L]]
        }
    }
    out
}

# Names a definition refers to: calls, functions passed by name
# (lapply(x, helper), do.call("helper", ...)) and objects read. Every
# symbol counts; only those defined in another file of R/ make an edge, so
# a local variable that shares a top-level name is the one false edge this
# can draw (rare, and visible with --calls).
r_names_used <- function(expr) {
    found <- character()
    walk <- function(e) {
        if (is.name(e)) {
            found <<- c(found, as.character(e))
        } else if (is.character(e) && length(e) == 1L) {
            found <<- c(found, e)
        } else if (is.call(e) || is.pairlist(e) || is.expression(e) || is.list(e)) {
            for (part in as.list(e)) if (!missing(part)) walk(part)
        }
    }
    walk(expr)
    unique(found)
}

# The graph: a data frame of edges (from, to, fun = caller, callee).
r_call_graph <- function(dir = "R") {
    files <- sort(list.files(dir, pattern = "[.]R$", full.names = TRUE))
    defs <- lapply(files, r_file_functions)
    names(defs) <- basename(files)
    owner <- unlist(lapply(names(defs), function(f) {
        stats::setNames(rep(f, length(defs[[f]])), names(defs[[f]]))
    }))
    dup <- unique(names(owner)[duplicated(names(owner))])
    if (length(dup)) {
        stop("defined in more than one file of R/: ", paste(dup, collapse = ", "))
    }
    edges <- list()
    for (f in names(defs)) {
        for (fn in names(defs[[f]])) {
            used <- intersect(r_names_used(defs[[f]][[fn]]), names(owner))
            used <- used[owner[used] != f]
            if (length(used)) {
                edges[[length(edges) + 1L]] <- data.frame(
                    from = f, to = unname(owner[used]),
                    caller = fn, callee = used, stringsAsFactors = FALSE)
            }
        }
    }
    edges <- do.call(rbind, c(edges, list(data.frame(
        from = character(), to = character(), caller = character(),
        callee = character(), stringsAsFactors = FALSE))))
    structure(list(files = names(defs), functions = defs, edges = edges),
              class = "r_call_graph")
}

# Strongly connected components of the file graph (Tarjan), those of two
# files or more: each a circle of files that call one another.
r_call_cycles <- function(graph) {
    nodes <- graph$files
    succ <- split(graph$edges$to, factor(graph$edges$from, levels = nodes))
    succ <- lapply(succ, unique)
    index <- stats::setNames(rep(NA_integer_, length(nodes)), nodes)
    low <- index
    on_stack <- stats::setNames(rep(FALSE, length(nodes)), nodes)
    stack <- character()
    counter <- 0L
    comps <- list()
    visit <- function(v) {
        counter <<- counter + 1L
        index[v] <<- counter
        low[v] <<- counter
        stack <<- c(stack, v)
        on_stack[v] <<- TRUE
        for (w in succ[[v]]) {
            if (is.na(index[w])) {
                visit(w)
                low[v] <<- min(low[v], low[w])
            } else if (on_stack[w]) {
                low[v] <<- min(low[v], index[w])
            }
        }
        if (low[v] == index[v]) {
            comp <- character()
            repeat {
                w <- stack[length(stack)]
                stack <<- stack[-length(stack)]
                on_stack[w] <<- FALSE
                comp <- c(comp, w)
                if (w == v) break
            }
            if (length(comp) > 1L) comps[[length(comps) + 1L]] <<- sort(comp)
        }
    }
    for (v in nodes) if (is.na(index[v])) visit(v)
    comps
}

print.r_call_graph <- function(x, calls = FALSE, ...) {
    e <- x$edges
    for (f in x$files) {
        out <- e[e$from == f, , drop = FALSE]
        targets <- sort(unique(out$to))
        cat(sprintf("%s (%d definitions)\n", f, length(x$functions[[f]])))
        for (t in targets) {
            if (calls) {
                pairs <- out[out$to == t, , drop = FALSE]
                cat(sprintf("  -> %s: %s\n", t,
                            paste(unique(sprintf("%s>%s", pairs$caller, pairs$callee)),
                                  collapse = " ")))
            } else {
                cat(sprintf("  -> %s\n", t))
            }
        }
    }
    cycles <- r_call_cycles(x)
    if (length(cycles)) {
        cat(sprintf("\n%d circle(s):\n", length(cycles)))
        for (cy in cycles) cat("  ", paste(cy, collapse = " "), "\n")
    } else {
        cat("\nno circles\n")
    }
    invisible(x)
}

if (sys.nframe() == 0L) {
    args <- commandArgs(trailingOnly = TRUE)
    print(r_call_graph("R"), calls = "--calls" %in% args)
}
