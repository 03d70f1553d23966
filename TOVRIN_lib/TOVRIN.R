# Association test of the presence patterns of Step 1.
#
# Runs in the step2 folder (scratch files go to tmp/) and is called as
#   Rscript --vanilla TOVRIN.R <support folder> <step1 folder> <phenotype file> <output prefix>
#                              <GEMMA executable> <minor-value frequency threshold> [<Newick tree>]
#
# Writes <prefix>_TOVRIN_patterns.txt, one tested pattern a line, no header:
#   pattern id, p-value, q-value, weight (GEMMA's beta of the value 1), Wald statistic ((beta/se)^2).
# Patterns that GEMMA could not test come last with "NA" statistics; the reader of this file stops at
# the first of them, so they count as untested. With a tree, the lineage-effect analysis also draws
# <prefix>_SNPs_PC_manhattan.png, <prefix>_barplot_BayesianWald_PCs.png and
# <prefix>_tree_branchescolouredbyPC.png.
#
# Any failure prints one "[ERROR] " line that says what is wrong and how to fix it, and exits with
# status 1 without writing the result file.

suppressPackageStartupMessages(library(data.table))

# ---------------------------------------------------------------------------------------------------
# Messages

fail <- function(what, fix) {
  line <- gsub("[\r\n]+", " ", paste0(what, ". ", fix))
  cat("[ERROR] ", line, "\n", sep = "")
  flush(stdout())
  quit(save = "no", status = 1)
}

# Runs expr between the stage lines "[<text>...]" and "[<text>...] - Done!".
stage <- function(text, expr) {
  cat("[", text, "...]\n", sep = "")
  flush(stdout())
  value <- expr
  cat("[", text, "...] - Done!\n", sep = "")
  flush(stdout())
  value
}

rerunStep1 <- "Re-run TOVRIN without -skip1 so that Step 1 writes its files again"

# ---------------------------------------------------------------------------------------------------
# Inputs

checkReadable <- function(path) {
  if (!file.exists(path) || dir.exists(path) || file.access(path, 4) != 0)
    fail(paste0("Cannot read the file ", path), rerunStep1)
}

# Reads a phenotype as the C library's strtod does: the longest leading part that is a number.
parsePhenotype <- function(text) {
  value <- suppressWarnings(as.numeric(text))
  lead <- regmatches(text, regexpr("^[ \t]*[+-]?([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][+-]?[0-9]+)?", text))
  if (is.na(value) && length(lead) == 1) value <- as.numeric(lead)
  value
}

readPhenotypes <- function(path) {
  checkReadable(path)
  lines <- readLines(path, warn = FALSE)
  lines <- lines[-1][nzchar(trimws(lines[-1]))]
  fields <- strsplit(trimws(lines), "[ \t]+")
  bad <- which(lengths(fields) != 2)
  if (length(bad) > 0)
    fail(paste0("Line ", bad[1] + 1, " of ", path, " does not hold a strain id and a phenotype"), rerunStep1)
  ids <- vapply(fields, `[`, "", 1)
  texts <- vapply(fields, `[`, "", 2)
  values <- rep(NA_real_, length(texts))
  for (i in which(texts != "NA")) {
    values[i] <- parsePhenotype(texts[i])
    if (!is.finite(values[i]))
      fail(paste0("The phenotype '", texts[i], "' of strain ", ids[i], " in ", path, " is not a finite number"),
           "Give every strain a real number or NA as its phenotype in the strains file and re-run TOVRIN")
  }
  list(ids = ids, values = values)
}

# The pattern x strain matrix (1 = the minor value over all strains) as a data.table: column 1 is
# the pattern id, then one integer column per strain.
readPatterns <- function(path) {
  checkReadable(path)
  header <- strsplit(trimws(readLines(path, n = 1, warn = FALSE)), "[ \t]+")[[1]]
  if (length(header) < 2 || header[1] != "ps")
    fail(paste0("The first line of ", path, " is not 'ps' followed by the strain ids"), rerunStep1)
  ids <- header[-1]
  rows <- if (length(readLines(path, n = 2, warn = FALSE)) < 2) NULL else
    tryCatch(fread(path, skip = 1, header = FALSE, sep = " ", colClasses = "integer", showProgress = FALSE),
             error = function(e) fail(paste0("Cannot read ", path, ": ", conditionMessage(e)), rerunStep1),
             warning = function(w) fail(paste0("Cannot read ", path, ": ", conditionMessage(w)), rerunStep1))
  if (is.null(rows)) {
    rows <- as.data.table(rep(list(integer(0)), length(ids) + 1))
  }
  if (ncol(rows) != length(ids) + 1)
    fail(paste0(path, " has ", ncol(rows) - 1, " values a line but ", length(ids), " strains"), rerunStep1)
  for (j in seq_len(ncol(rows))[-1]) {
    column <- rows[[j]]
    if (!is.integer(column) || anyNA(column) || any(column != 0L & column != 1L))
      fail(paste0(path, " holds a value other than 0 or 1 for strain ", ids[j - 1]), rerunStep1)
  }
  list(ids = ids, rows = rows)
}

readUnitigCounts <- function(path, patternIds) {
  checkReadable(path)
  counts <- if (file.size(path) == 0) data.table(V1 = integer(0), V2 = integer(0)) else
    tryCatch(fread(path, header = FALSE, sep = " ", colClasses = "integer", showProgress = FALSE),
             error = function(e) fail(paste0("Cannot read ", path, ": ", conditionMessage(e)), rerunStep1),
             warning = function(w) fail(paste0("Cannot read ", path, ": ", conditionMessage(w)), rerunStep1))
  if (ncol(counts) != 2 || nrow(counts) != length(patternIds) || anyNA(counts) ||
      !identical(counts[[1]], patternIds) || any(counts[[2]] < 1L))
    fail(paste0(path, " does not give one positive unitig count for each pattern of ",
                "bugwas_input.unique_rows.binary, in the same order"), rerunStep1)
  as.numeric(counts[[2]])
}

readTree <- function(path, strainIds) {
  suppressPackageStartupMessages(library(ape))
  checkReadable(path)
  tree <- tryCatch(suppressWarnings(read.tree(path)), error = function(e) NULL)
  fixTree <- "Give -newick a file that holds one tree in Newick format whose tips are the strain ids"
  if (inherits(tree, "multiPhylo")) fail(paste0(path, " holds ", length(tree), " trees"), fixTree)
  if (!inherits(tree, "phylo")) fail(paste0("Cannot read a Newick tree from ", path), fixTree)
  tips <- tree$tip.label
  dup <- unique(tips[duplicated(tips)])
  if (length(dup) > 0)
    fail(paste0("The tree ", path, " has repeated tips: ", paste(dup, collapse = ", ")), fixTree)
  missingTips <- setdiff(strainIds, tips)
  if (length(missingTips) > 0)
    fail(paste0("The tips of the tree ", path, " are not the strain ids (strains missing from the tree: ",
                paste(missingTips, collapse = ", "), ")"),
         "Give -newick a tree that holds every strain id of the strains file as a tip")
  # A tree usually covers every strain of the study, also those left out of the test (phenotype NA
  # without -keepNA): their tips are dropped so that the tree and the analysed strains agree.
  extraTips <- setdiff(tips, strainIds)
  if (length(extraTips) > 0) {
    cat("[WARNING] Dropping tips of the tree that are not analysed strains: ",
        paste(extraTips, collapse = ", "), "\n", sep = "")
    tree <- drop.tip(tree, extraTips)
  }
  tree
}

# ---------------------------------------------------------------------------------------------------
# Pattern matrix in blocks of rows, so that only one block is ever held as a dense double matrix.

blockSize <- 8192L

forEachBlock <- function(rows, selected, f) {
  # Row subsets of this size are quick on one thread; more threads only wait on a busy machine.
  threads <- setDTthreads(1)
  on.exit(setDTthreads(threads))
  starts <- seq(1L, length(selected), by = blockSize)
  for (s in starts) {
    idx <- selected[s:min(s + blockSize - 1L, length(selected))]
    f(idx, as.matrix(rows[idx, -1L, with = FALSE]))
  }
}

# Centred relatedness of the strains, as GEMMA's -gk 1 computes it over every unitig: each pattern
# stands for its unitigs (weight = number of unitigs), is centred over all strains and the sum is
# divided by the number of unitigs used. Returns the unscaled sum so callers can combine pattern sets.
weightedGram <- function(rows, selected, weights, means) {
  n <- ncol(rows) - 1L
  gram <- matrix(0, n, n)
  if (length(selected) > 0)
    forEachBlock(rows, selected, function(idx, block) {
      centred <- (block - means[idx]) * sqrt(weights[idx])
      gram <<- gram + crossprod(centred)
    })
  gram
}

# ---------------------------------------------------------------------------------------------------
# GEMMA

# BIMBAM mean genotypes: the numeric pattern id (GEMMA splits ids at blanks), allele "1" (the value
# GEMMA counts), allele "0", then the strains' values. The columns are set by reference, so the
# selected rows are copied once.
writeBimbam <- function(path, rows, selected, dummy) {
  out <- rows[selected]
  out[, V1 := as.character(V1)]
  out[, `:=`(a1 = "1", a0 = "0")]
  setcolorder(out, c("V1", "a1", "a0"))
  if (!is.null(dummy)) out <- rbind(out, as.data.table(c(list("dummy", "1", "0"), as.list(dummy))), use.names = FALSE)
  fwrite(out, path, sep = ",", col.names = FALSE, quote = FALSE, showProgress = FALSE)
}

runGemma <- function(gemma, genotypes, phenotypes, kinship, outDir, name) {
  args <- c("-g", genotypes, "-p", phenotypes, "-k", kinship, "-lmm", "1", "-maf", "0", "-miss", "1",
            "-outdir", outDir, "-o", name)
  logFile <- file.path(outDir, paste0(name, ".output.txt"))
  # system2 quotes the command itself, the arguments are quoted here.
  status <- suppressWarnings(system2(gemma, shQuote(args), stdout = logFile, stderr = logFile))
  result <- file.path(outDir, paste0(name, ".assoc.txt"))
  if (status != 0 || !file.exists(result)) {
    if (file.exists(logFile)) writeLines(readLines(logFile, warn = FALSE))
    fail(paste0("GEMMA (", gemma, ") failed with exit status ", status,
                if (!file.exists(result)) " and wrote no result file" else ""),
         "Check its output above; you can give TOVRIN a working GEMMA through -GEMMA-path")
  }
  assoc <- fread(result, select = c("rs", "beta", "se", "p_wald"), colClasses = "character", showProgress = FALSE)
  assoc
}

# ---------------------------------------------------------------------------------------------------
# Lineage effects

# Bayesian Wald test of each principal component: ridge regression of the phenotype on the PC
# scores (prior variance of every coefficient sigma^2 / lambda, so PCs that carry more of the
# pattern variation are shrunk less), lambda and sigma^2 from the marginal likelihood; each
# coefficient's posterior mean^2 / posterior variance is tested against chi-square with 1 df.
bayesianWaldPCs <- function(y, scores) {
  y <- y - mean(y)
  S <- sweep(scores, 2, colMeans(scores))
  dof <- max(length(y) - 1, 1)
  e <- eigen(tcrossprod(S), symmetric = TRUE)
  d <- pmax(e$values, 0)
  uy2 <- as.vector(crossprod(e$vectors, y))^2
  noise <- function(lambda) sum(uy2 / (1 + d / lambda)) / dof
  negLogLik <- function(logLambda) {
    lambda <- exp(logLambda)
    0.5 * (dof * log(noise(lambda)) + sum(log1p(d / lambda)))
  }
  # Search lambda over a wide range around the typical PC variance.
  typical <- max(mean(d), 1e-12)
  lambda <- exp(optimize(negLogLik, log(typical) + c(-15, 15))$minimum)
  covariance <- solve(crossprod(S) + diag(lambda, ncol(S)))
  beta <- as.vector(covariance %*% crossprod(S, y))
  wald <- beta^2 / (noise(lambda) * diag(covariance))
  pchisq(wald, df = 1, lower.tail = FALSE)
}

lineageAnalysis <- function(rows, tested, patternMeans, phenotypes, gramAll, tree, strainIds, prefix, pValues) {
  n <- length(strainIds)
  withPheno <- !is.na(phenotypes)
  # PCs above the mean eigenvalue, and fewer than the strains with a phenotype: with as many PCs as
  # strains the phenotype is always fitted exactly and the noise cannot be told from the PCs.
  eig <- eigen(gramAll, symmetric = TRUE)
  positive <- eig$values[eig$values > 1e-8 * max(eig$values, 0)]
  keep <- if (length(positive) > 0) seq_len(max(0, min(sum(eig$values > mean(positive)), sum(withPheno) - 2))) else integer(0)
  vectors <- eig$vectors[, keep, drop = FALSE]
  scores <- sweep(vectors, 2, sqrt(eig$values[keep]), `*`)
  # PCs that do not vary among the strains with a phenotype cannot be tested.
  usable <- which(apply(scores[withPheno, , drop = FALSE], 2, sd) > 1e-10)
  vectors <- vectors[, usable, drop = FALSE]
  scores <- scores[, usable, drop = FALSE]
  npc <- ncol(scores)
  pcP <- if (npc > 0) bayesianWaldPCs(phenotypes[withPheno], scores[withPheno, , drop = FALSE]) else numeric(0)
  pcP[is.na(pcP)] <- 1
  bonferroni <- 0.05 / max(npc, 1)
  significant <- which(pcP < bonferroni)
  palette <- if (length(significant) > 0) hcl.colors(max(length(significant), 2), "Dark 3")[seq_along(significant)]
  pcColour <- rep("grey70", npc)
  pcColour[significant] <- palette

  # The PC each tested pattern correlates with most: the eigenvectors are centred and of unit norm,
  # so the correlation is the centred pattern's projection divided by its norm. A pattern that does
  # not vary (only with -maf 0) correlates with none and keeps 0.
  patternPC <- integer(length(tested))
  if (npc > 0 && length(tested) > 0) {
    at <- 0L
    forEachBlock(rows, tested, function(idx, block) {
      centred <- block - patternMeans[idx]
      norm <- sqrt(rowSums(centred^2))
      best <- max.col(abs(centred %*% vectors), ties.method = "first")
      best[norm == 0] <- 0L
      patternPC[at + seq_along(idx)] <<- best
      at <<- at + length(idx)
    })
  }
  bitmap <- if (capabilities("cairo")) "cairo" else getOption("bitmapType")
  legendSignificant <- function(where) {
    if (length(significant) > 0)
      legend(where, legend = paste0("PC ", significant), fill = palette, bty = "n", cex = 0.8,
             ncol = ceiling(length(significant) / 12))
  }

  # Manhattan-like plot: every tested pattern by its id.
  png(paste0(prefix, "_SNPs_PC_manhattan.png"), width = 1400, height = 700, type = bitmap)
  hasP <- is.finite(pValues)
  logP <- -log10(pmax(pValues[hasP], .Machine$double.xmin))
  colours <- rep("grey70", length(tested))
  isSig <- patternPC > 0 & patternPC %in% significant
  colours[isSig] <- pcColour[patternPC[isSig]]
  ids <- rows[[1]][tested]
  manhattanTitle <- "Patterns coloured by the significant PC they correlate with most"
  if (any(hasP)) {
    plot(ids[hasP], logP, pch = 20, col = colours[hasP], xlab = "Pattern id", ylab = expression(-log[10](p)),
         main = manhattanTitle, ylim = c(0, max(c(logP, 1)) * 1.05))
    legendSignificant("topright")
  } else {
    plot.new(); title(manhattanTitle); text(0.5, 0.5, "No pattern was tested")
  }
  invisible(dev.off())

  # Bayesian Wald test of each PC.
  png(paste0(prefix, "_barplot_BayesianWald_PCs.png"), width = 1400, height = 700, type = bitmap)
  if (npc > 0) {
    pcLogP <- -log10(pmax(pcP, .Machine$double.xmin))
    barplot(pcLogP, names.arg = seq_len(npc), col = pcColour, border = NA, xlab = "Principal component",
            ylab = expression(-log[10](p)), main = "Bayesian Wald test of the principal components",
            ylim = c(0, max(c(pcLogP, -log10(bonferroni))) * 1.1))
    abline(h = -log10(bonferroni), lty = 2, col = "red")
    legendSignificant("topright")
  } else {
    plot.new(); title("Bayesian Wald test of the principal components"); text(0.5, 0.5, "No principal component varies")
  }
  invisible(dev.off())

  # Tree: a branch is a bipartition of the strains, so it gets the PC its clade correlates with most.
  ntip <- length(tree$tip.label)
  post <- reorder(tree, "postorder")
  clade <- matrix(FALSE, ntip + tree$Nnode, ntip)
  clade[cbind(seq_len(ntip), seq_len(ntip))] <- TRUE
  for (i in seq_len(nrow(post$edge))) {
    parent <- post$edge[i, 1]
    clade[parent, ] <- clade[parent, ] | clade[post$edge[i, 2], ]
  }
  strainOfTip <- match(tree$tip.label, strainIds)
  edgeColour <- rep("grey70", nrow(tree$edge))
  if (npc > 0) {
    for (i in seq_len(nrow(tree$edge))) {
      z <- numeric(n)
      z[strainOfTip[clade[tree$edge[i, 2], ]]] <- 1
      z <- z - mean(z)
      if (sum(z^2) == 0) next
      best <- which.max(abs(crossprod(vectors, z)))
      if (best %in% significant) edgeColour[i] <- pcColour[best]
    }
  }
  height <- max(700, min(12000, 14 * ntip))
  png(paste0(prefix, "_tree_branchescolouredbyPC.png"), width = 1200, height = height, type = bitmap)
  plot(tree, edge.color = edgeColour, edge.width = 2, show.tip.label = ntip <= 400, cex = 0.7,
       main = "Branches coloured by the significant PC of their clade")
  legendSignificant("topleft")
  invisible(dev.off())
  invisible(NULL)
}

# ---------------------------------------------------------------------------------------------------
# Main

main <- function(args) {
  if (!(length(args) %in% c(6, 7)))
    fail(paste0("TOVRIN.R takes 6 or 7 arguments, not ", length(args)),
         "Run it through TOVRIN, which passes the support folder, the step1 folder, the phenotype file, the output prefix, GEMMA, the -maf value and optionally the tree")
  step1 <- args[2]
  phenotypeFile <- args[3]
  prefix <- args[4]
  gemma <- args[5]
  maf <- suppressWarnings(as.numeric(args[6]))
  treeFile <- if (length(args) == 7) args[7] else NULL
  if (is.na(maf)) fail(paste0("The -maf value '", args[6], "' is not a number"), "Give -maf a real number such as 0.01")

  resultFile <- paste0(prefix, "_TOVRIN_patterns.txt")
  unlink(resultFile)
  tmpDir <- "tmp"
  dir.create(tmpDir, showWarnings = FALSE, recursive = TRUE)

  input <- stage("Reading the association test inputs", {
    phenotypes <- readPhenotypes(phenotypeFile)
    patterns <- readPatterns(file.path(step1, "bugwas_input.unique_rows.binary"))
    if (!identical(phenotypes$ids, patterns$ids))
      fail(paste0("The strains of ", phenotypeFile, " and of bugwas_input.unique_rows.binary differ"), rerunStep1)
    weights <- readUnitigCounts(file.path(step1, "gemma_input.pattern_to_nb_of_unitigs.binary"),
                                patterns$rows[[1]])
    tree <- if (!is.null(treeFile)) readTree(treeFile, patterns$ids) else NULL
    list(ids = patterns$ids, rows = patterns$rows, y = phenotypes$values, weights = weights, tree = tree)
  })
  rows <- input$rows
  y <- input$y
  withPheno <- !is.na(y)
  nPheno <- sum(withPheno)
  if (nPheno < 3)
    fail(paste0("Only ", nPheno, " strain(s) have a phenotype; the association test needs at least 3"),
         "Give more strains a real-number phenotype in the strains file")
  if (length(unique(y[withPheno])) < 2)
    fail(paste0("All ", nPheno, " strains with a phenotype have the same phenotype (", y[withPheno][1], ")"),
         "Give strains with different phenotypes; a constant phenotype cannot be tested")

  # Frequencies of the value 1 over all strains and over the strains with a phenotype.
  strainColumns <- names(rows)[-1]
  countAll <- if (nrow(rows) > 0) Reduce(`+`, rows[, strainColumns, with = FALSE]) else integer(0)
  countPheno <- if (nrow(rows) > 0) Reduce(`+`, rows[, strainColumns[withPheno], with = FALSE]) else integer(0)
  means <- countAll / length(input$ids)
  polyAll <- which(countAll > 0 & countAll < length(input$ids))
  polyPheno <- which(countPheno > 0 & countPheno < nPheno)
  # The minor value's frequency among the strains with a phenotype, counted exactly so that a
  # pattern right at the threshold is kept.
  tested <- which(pmin(countPheno, nPheno - countPheno) / nPheno >= maf)
  # GEMMA silently drops what does not vary among the strains with a phenotype.
  toGemma <- intersect(tested, polyPheno)

  gram <- stage("Computing the relatedness matrix", {
    gramPheno <- weightedGram(rows, polyPheno, input$weights, means)
    gramAll <- if (!is.null(input$tree)) gramPheno + weightedGram(rows, setdiff(polyAll, polyPheno), input$weights, means)
    kinship <- gramPheno / max(sum(input$weights[polyPheno]), 1)
    fwrite(as.data.table(kinship), file.path(tmpDir, "relatedness.txt"), sep = "\t", col.names = FALSE,
           showProgress = FALSE)
    list(all = gramAll)
  })

  stage("Writing GEMMA's input", {
    # GEMMA 0.98.5 crashes when the number of variants it tests is a multiple of 20000 (0 included):
    # one extra polymorphic variant avoids that, and its line is dropped afterwards.
    dummy <- NULL
    if (length(toGemma) %% 20000 == 0) {
      dummy <- integer(length(input$ids))
      dummy[which(withPheno)[1]] <- 1L
    }
    writeBimbam(file.path(tmpDir, "genotypes.txt"), rows, toGemma, dummy)
    writeLines(ifelse(withPheno, sprintf("%.17g", y), "NA"), file.path(tmpDir, "phenotypes.txt"))
  })
  assoc <- stage("Running GEMMA", {
    runGemma(gemma, file.path(tmpDir, "genotypes.txt"), file.path(tmpDir, "phenotypes.txt"),
             file.path(tmpDir, "relatedness.txt"), tmpDir, "lmm")
  })

  # Statistics of the tested patterns, in pattern order; GEMMA's p-value and beta are kept as printed.
  ids <- rows[[1]][tested]
  at <- match(as.character(ids), assoc$rs)
  pText <- assoc$p_wald[at]
  betaText <- assoc$beta[at]
  p <- suppressWarnings(as.numeric(pText))
  beta <- suppressWarnings(as.numeric(betaText))
  se <- suppressWarnings(as.numeric(assoc$se[at]))
  ok <- is.finite(p) & is.finite(beta)
  p[!ok] <- NA
  q <- rep(NA_real_, length(p))
  q[ok] <- p.adjust(p[ok], method = "BH")
  wald <- (beta / se)^2
  waldText <- ifelse(is.finite(wald), sprintf("%.15g", wald), "NA")
  if (sum(!ok) > 0)
    cat("[WARNING] ", sum(!ok), " pattern(s) passed the -maf filter but could not be tested (no variation among ",
        "the strains with a phenotype, or no statistics from GEMMA); they are left without statistics\n", sep = "")

  if (!is.null(input$tree))
    stage("Analysing lineage effects",
          lineageAnalysis(rows, tested, means, y, gram$all, input$tree, input$ids, prefix, p))

  stage("Writing the pattern statistics", {
    lines <- paste(ids[ok], pText[ok], sprintf("%.15g", q[ok]), betaText[ok], waldText[ok])
    if (any(!ok)) lines <- c(lines, paste(ids[!ok], "NA NA NA NA"))
    partial <- paste0(resultFile, ".part")
    writeLines(lines, partial)
    if (!file.rename(partial, resultFile))
      fail(paste0("Cannot write ", resultFile), "Check that the step2 folder is writable")
    cat(sum(ok), " of ", nrow(rows), " patterns tested (-maf ", args[6], ")\n", sep = "")
  })
  invisible(NULL)
}

tryCatch(main(commandArgs(trailingOnly = TRUE)),
         error = function(e) fail(paste0("The association test stopped: ", conditionMessage(e)),
                                  "Check the inputs in the step1 folder, or re-run TOVRIN without -skip1"))
