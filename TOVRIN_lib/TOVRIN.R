# Association test of the presence patterns of Step 1.
#
# Runs in the step2 folder (scratch files go to tmp/) and is called as
#   Rscript --vanilla TOVRIN.R <support folder> <step1 folder> <phenotype file> <output prefix>
#                              <GEMMA executable> <minor-value frequency threshold> [<Newick tree>]
#
# Writes <prefix>_TOVRIN_patterns.txt, one pattern a line, no header; for a tested pattern:
#   pattern id, p-value, q-value, weight (GEMMA's beta of the value 1), Wald statistic ((beta/se)^2).
# Patterns that GEMMA could not test come last, each as its id followed by four "NA"; Step 2 skips
# every such line, so they count as untested and get no line in patterns.txt (any other line that is
# not a record stops Step 2 as a broken result). With a tree, the lineage-effect analysis also draws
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

rerunStep1 <- "Run TOVRIN again without -skip1 into a new output folder, so that Step 1 writes its files anew"

# ---------------------------------------------------------------------------------------------------
# Writing files
#
# R reports a failed write to a file connection only as a warning when the connection is closed (on
# a full disk: "Problem closing connection: No space left on device") and goes on, and a bitmap
# device reports none at all, so a cut file would be read by GEMMA or by Step 2. Every file is
# therefore written through one of these helpers: a write that fails or leaves the file short ends
# the script with "Error writing file <path>", and the cut file is removed.

absolutePath <- function(path) if (startsWith(path, "/")) path else file.path(getwd(), path)

writeFailed <- function(path) {
  unlink(path)
  fail(paste0("Error writing file ", absolutePath(path)),
       "Check that its disk has room and that its folder can be written to, then run TOVRIN again with -skip1")
}

# Runs write(), a warning being a failure as an error is; whole(path) then tells whether the file is whole.
writeChecked <- function(path, write, whole) {
  written <- tryCatch({ write(); TRUE }, warning = function(w) FALSE, error = function(e) FALSE)
  if (!written || !file.exists(path) || !whole(path)) writeFailed(path)
  invisible(NULL)
}

# Text lines, each ended by a line feed: the file must hold exactly their bytes.
writeLinesChecked <- function(lines, path) {
  size <- sum(nchar(lines, type = "bytes")) + length(lines)
  writeChecked(path, function() writeLines(lines, path), function(p) file.size(p) == size)
}

# A table through fwrite, which stops on a failed write of its own; the file must end with a line end.
fwriteChecked <- function(table, path, ...) {
  writeChecked(path, function() fwrite(table, path, ..., showProgress = FALSE),
               function(p) nrow(table) == 0 || endsWithLineEnd(p))
}

endsWithLineEnd <- function(path) {
  size <- file.size(path)
  if (is.na(size) || size == 0) return(FALSE)
  con <- file(path, "rb")
  on.exit(close(con))
  seek(con, size - 1)
  identical(readBin(con, "raw", 1), as.raw(10))
}

# A PNG picture drawn by draw() (whose warnings are the plot's, not the write's); the device writes
# the file when it is closed, and the file must then end with the image's closing IEND chunk.
pngChecked <- function(path, width, height, type, draw) {
  unlink(path)
  png(path, width = width, height = height, type = type)
  device <- dev.cur()
  tryCatch(draw(), finally = dev.off(device))
  iend <- as.raw(c(0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82))
  size <- file.size(path)
  whole <- !is.na(size) && size >= length(iend) && {
    con <- file(path, "rb")
    seek(con, size - length(iend))
    tail <- readBin(con, "raw", length(iend))
    close(con)
    identical(tail, iend)
  }
  if (!whole) writeFailed(path)
  invisible(NULL)
}

# ---------------------------------------------------------------------------------------------------
# Phenotype texts
#
# Step 1 reads a phenotype as the C library's strtod does in the C locale: leading blanks are
# skipped, the longest leading part that is a decimal or hexadecimal number (or inf, nan) gives the
# value, correctly rounded, and the rest of the text is ignored; a text without such a part, or one
# whose value is out of the range of a double (strtod's ERANGE), is no number. R's own conversion
# reads some of these texts otherwise (0x1.8 as 24, a decimal with many digits one unit off in the
# last place), so the same rules are applied here, with exact integer arithmetic where rounding
# decides, and every phenotype means the same double in the counters and in the association test.

# Big non-negative integers for the exact comparisons: vectors of base-1e7 limbs, least
# significant first. Every intermediate stays below 2^53, so double arithmetic on them is exact.
limbBase <- 1e7

bigCarry <- function(x) {
  repeat {
    carry <- floor(x / limbBase)
    if (all(carry == 0)) break
    x <- c(x - carry * limbBase, 0) + c(0, carry)
  }
  n <- length(x)
  while (n > 1 && x[n] == 0) n <- n - 1
  x[seq_len(n)]
}

# x * factor^power for factor 2 or 5 and power >= 0, in steps whose factor stays below 2^24.
bigTimesPower <- function(x, factor, power) {
  step <- if (factor == 2) 23 else 10
  while (power > 0) {
    k <- min(power, step)
    x <- bigCarry(x * factor^k)
    power <- power - k
  }
  x
}

# A whole number below 2^53 held exactly by a double.
bigFromNumber <- function(value) {
  limbs <- numeric(0)
  repeat {
    limbs <- c(limbs, value %% limbBase)
    value <- floor(value / limbBase)
    if (value == 0) return(limbs)
  }
}

# The digits of a whole number in base 10 or 16 (no sign, at least one digit).
bigFromDigits <- function(digits, radix) {
  width <- if (radix == 10) 7 else 6
  padded <- paste0(strrep("0", (-nchar(digits)) %% width), digits)
  starts <- seq(1, nchar(padded), by = width)
  x <- 0
  for (chunk in substring(padded, starts, starts + width - 1)) {
    x <- x * radix^width
    x[1] <- x[1] + strtoi(chunk, base = radix)
    x <- bigCarry(x)
  }
  x
}

# x + k for a small whole k (negative when x >= -k).
bigAdd <- function(x, k) {
  x[1] <- x[1] + k
  bigCarry(x)
}

bigCompare <- function(a, b) {
  if (length(a) != length(b)) return(sign(length(a) - length(b)))
  differ <- which(a != b)
  if (length(differ) == 0) 0 else sign(a[max(differ)] - b[max(differ)])
}

# The sign of A * 2^e2 * 5^e5 - mantissa * 2^g, the mantissa being a big integer.
compareExact <- function(x, mantissa, g) {
  left <- x$A
  right <- mantissa
  if (x$e5 >= 0) left <- bigTimesPower(left, 5, x$e5) else right <- bigTimesPower(right, 5, -x$e5)
  if (x$e2 >= g) left <- bigTimesPower(left, 2, x$e2 - g) else right <- bigTimesPower(right, 2, g - x$e2)
  bigCompare(left, right)
}

# value * 2^k, exact whenever the result is a double (the steps keep the intermediate normal).
scale2 <- function(value, k) {
  while (k != 0) {
    step <- max(min(k, 1000), -1000)
    value <- value * 2^step
    k <- k - step
  }
  value
}

# A finite double v >= 0 as M * 2^g with M a whole number: M in [2^52, 2^53) for normal numbers,
# g = -1074 for subnormal ones and 0.
splitDouble <- function(v) {
  if (v < .Machine$double.xmin) return(list(M = scale2(v, 1074), g = -1074))
  g <- floor(log2(v)) - 52
  M <- scale2(v, -g)
  while (M >= 2^53) { M <- M / 2; g <- g + 1 }
  while (M < 2^52) { M <- M * 2; g <- g - 1 }
  list(M = M, g = g)
}

# The double nearest to x = A * 2^e2 * 5^e5 (ties to the even mantissa), found by moving from an
# approximation one double at a time, with whether it equals x; Inf when x rounds beyond the
# largest double.
roundExact <- function(x, approximation) {
  v <- min(approximation, .Machine$double.xmax)
  repeat {
    s <- splitDouble(v)
    odd <- s$M %% 2 == 1
    mantissa <- bigFromNumber(s$M)
    above <- compareExact(x, bigAdd(2 * mantissa, 1), s$g - 1)
    if (above > 0 || (above == 0 && odd)) {
      if (v == .Machine$double.xmax) return(list(value = Inf, exact = FALSE))
      v <- scale2(s$M + 1, s$g)
      next
    }
    if (v > 0) {
      belowMid <- if (s$M == 2^52 && s$g > -1074) list(bigAdd(4 * mantissa, -1), s$g - 2) else
        list(bigAdd(2 * mantissa, -1), s$g - 1)
      below <- compareExact(x, belowMid[[1]], belowMid[[2]])
      if (below < 0 || (below == 0 && odd)) {
        v <- if (s$M == 2^52 && s$g > -1074) scale2(2^53 - 1, s$g - 1) else scale2(s$M - 1, s$g)
        next
      }
    }
    return(list(value = v, exact = compareExact(x, mantissa, s$g) == 0))
  }
}

powersOfTen <- cumprod(c(1, rep(10, 22)))  # 10^0 ... 10^22, all exact

# The magnitude of a decimal (radix 10: digits * 10^exponent) or hexadecimal (radix 16:
# digits * 2^exponent) number with at least one non-zero digit and no leading or trailing zero
# digit, as strtod rounds it: list(value, outOfRange).
roundMagnitude <- function(digits, exponent, radix) {
  n <- nchar(digits)
  if (radix == 10) {
    # Few digits and a small power of ten: one correctly rounded double operation gives the result.
    if (n <= 15 && abs(exponent) <= 22) {
      whole <- as.numeric(digits)
      value <- if (exponent >= 0) whole * powersOfTen[exponent + 1] else whole / powersOfTen[1 - exponent]
      return(list(value = value, outOfRange = FALSE))
    }
    # The value lies in [10^(top - 1), 10^top).
    top <- exponent + n
    if (top >= 310) return(list(value = Inf, outOfRange = TRUE))
    if (top <= -324) return(list(value = 0, outOfRange = TRUE))
    approximation <- as.numeric(paste0(substr(digits, 1, 17), "e", exponent + n - min(n, 17)))
    x <- list(A = bigFromDigits(digits, 10), e2 = exponent, e5 = exponent)
  } else {
    lead <- as.numeric(paste0("0x", substr(digits, 1, 13)))
    if (n <= 13) {
      # Up to 52 bits are exact; a power of two keeps them exact in the normal range.
      value <- scale2(lead, exponent)
      if (value > .Machine$double.xmin && is.finite(value)) return(list(value = value, outOfRange = FALSE))
    }
    # The value lies in [2^(top - 4), 2^top).
    top <- exponent + 4 * n
    if (top >= 1028) return(list(value = Inf, outOfRange = TRUE))
    if (top <= -1075) return(list(value = 0, outOfRange = TRUE))
    approximation <- scale2(lead, exponent + 4 * (n - min(n, 13)))
    x <- list(A = bigFromDigits(digits, 16), e2 = exponent, e5 = 0)
  }
  r <- roundExact(x, approximation)
  # strtod reports a range error when the result is infinite, or inexact and tiny: below the
  # smallest normal double once rounded to 53 bits with an unbounded exponent.
  tiny <- r$value < .Machine$double.xmin ||
    (r$value == .Machine$double.xmin && compareExact(x, bigAdd(bigFromNumber(2^54), -1), -1076) < 0)
  list(value = r$value, outOfRange = is.infinite(r$value) || (!r$exact && tiny))
}

# Every text read as Step 1 reads it: list(value, isNumber); value is NA where isNumber is FALSE.
readNumberPrefix <- function(texts) {
  blank <- "[ \\t\\n\\x0b\\x0c\\r]*"
  pattern <- paste0("^", blank, "([+-]?)(?:",
                    "0[xX]((?:[0-9a-fA-F]+(?:[.][0-9a-fA-F]*)?|[.][0-9a-fA-F]+))([pP][+-]?[0-9]+)?|",
                    "((?:[0-9]+(?:[.][0-9]*)?|[.][0-9]+))([eE][+-]?[0-9]+)?|",
                    "((?i:infinity|inf|nan(?:[(][0-9A-Za-z_]*[)])?)))")
  parts <- regmatches(texts, regexec(pattern, texts, perl = TRUE))
  values <- rep(NA_real_, length(texts))
  isNumber <- rep(FALSE, length(texts))
  for (i in seq_along(texts)) {
    p <- parts[[i]]
    if (length(p) == 0) next
    negative <- p[2] == "-"
    if (nzchar(p[7])) {
      magnitude <- list(value = if (tolower(substr(p[7], 1, 1)) == "i") Inf else NaN, outOfRange = FALSE)
    } else {
      radix <- if (nzchar(p[3])) 16 else 10
      mantissa <- strsplit(if (radix == 16) p[3] else p[5], ".", fixed = TRUE)[[1]]
      fraction <- if (length(mantissa) > 1) mantissa[2] else ""
      digits <- paste0(mantissa[1], fraction)
      written <- if (radix == 16) p[4] else p[6]
      exponent <- if (nzchar(written)) as.numeric(substring(written, 2)) else 0
      exponent <- exponent - nchar(fraction) * (if (radix == 16) 4 else 1)
      digits <- sub("^0+", "", digits)
      trailing <- nchar(digits) - nchar(sub("0+$", "", digits))
      digits <- substr(digits, 1, nchar(digits) - trailing)
      exponent <- exponent + trailing * (if (radix == 16) 4 else 1)
      magnitude <- if (!nzchar(digits)) list(value = 0, outOfRange = FALSE) else
        roundMagnitude(digits, exponent, radix)
    }
    if (magnitude$outOfRange) next
    values[i] <- if (negative) -magnitude$value else magnitude$value
    isNumber[i] <- TRUE
  }
  list(value = values, isNumber = isNumber)
}

# ---------------------------------------------------------------------------------------------------
# Inputs

checkReadable <- function(path) {
  if (!file.exists(path) || dir.exists(path) || file.access(path, 4) != 0)
    fail(paste0("Cannot read the file ", path), rerunStep1)
}

# A Step-1 file that is cut or holds what Step 1 never writes: "Error reading <path>: <cause>".
failReading <- function(path, cause) fail(paste0("Error reading ", path, ": ", cause), rerunStep1)

# Step 1 ends every line of its files with a line end, so a file whose last byte is another one was
# cut while it was written (a full disk).
checkStep1File <- function(path) {
  checkReadable(path)
  size <- file.size(path)
  if (size > 0) {
    con <- file(path, "rb")
    on.exit(close(con))
    seek(con, size - 1)
    if (!identical(readBin(con, "raw", 1), charToRaw("\n")))
      failReading(path, "its last line has no line end, the file is cut")
  }
}

# A Step-1 table whose lines are not all `what`: the first line (after `skip`) that does not match
# `pattern` is named. Only a damaged file is scanned line by line.
failTable <- function(path, what, pattern, skip = 0) {
  lines <- readLines(path, warn = FALSE)
  bad <- which(!grepl(pattern, lines, perl = TRUE) & seq_along(lines) > skip)
  failReading(path, if (length(bad) > 0) paste0("line ", bad[1], " is not ", what, ": \"", lines[bad[1]], "\"") else
    paste0("its lines are not all ", what))
}

# A Step-1 table of integers, each line matching `pattern` (described as `what`); complaints of the
# reader (a short or long line, a token that is no integer) end the script through failTable.
readStep1Table <- function(path, what, pattern, skip = 0) {
  tryCatch(fread(path, skip = skip, header = FALSE, sep = " ", colClasses = "integer", showProgress = FALSE),
           error = function(e) failTable(path, what, pattern, skip),
           warning = function(w) failTable(path, what, pattern, skip))
}

readPhenotypes <- function(path) {
  checkStep1File(path)
  lines <- readLines(path, warn = FALSE)
  lines <- lines[-1][nzchar(trimws(lines[-1]))]
  fields <- strsplit(trimws(lines), "[ \t]+")
  bad <- which(lengths(fields) != 2)
  if (length(bad) > 0)
    failReading(path, paste0("line ", bad[1] + 1, " does not hold a strain id and a phenotype"))
  ids <- vapply(fields, `[`, "", 1)
  texts <- vapply(fields, `[`, "", 2)
  values <- rep(NA_real_, length(texts))
  given <- texts != "NA"
  values[given] <- readNumberPrefix(texts[given])$value
  bad <- which(given & !is.finite(values))
  if (length(bad) > 0)
    fail(paste0("The phenotype '", texts[bad[1]], "' of strain ", ids[bad[1]], " in ", path, " is not a finite number"),
         "Give every strain a real number or NA as its phenotype in the strains file and re-run TOVRIN")
  list(ids = ids, values = values)
}

# The pattern x strain matrix (1 = the minor value over all strains) as a data.table: column 1 is
# the pattern id, then one integer column per strain.
readPatterns <- function(path) {
  checkStep1File(path)
  first <- readLines(path, n = 1, warn = FALSE)
  if (length(first) == 0) failReading(path, "it is empty, the file is cut")
  header <- strsplit(trimws(first), "[ \t]+")[[1]]
  if (length(header) < 2 || header[1] != "ps")
    failReading(path, "its first line is not 'ps' followed by the strain ids")
  ids <- header[-1]
  what <- paste0("a pattern id followed by one 0 or 1 for each of the ", length(ids), " strains")
  pattern <- paste0("^[0-9]+( [01]){", length(ids), "}$")
  rows <- if (length(readLines(path, n = 2, warn = FALSE)) < 2) NULL else
    readStep1Table(path, what, pattern, skip = 1)
  if (is.null(rows)) {
    rows <- as.data.table(rep(list(integer(0)), length(ids) + 1))
  }
  valid <- ncol(rows) == length(ids) + 1 &&
    all(vapply(rows, function(column) is.integer(column) && !anyNA(column), TRUE)) &&
    all(vapply(rows[, -1L], function(column) all(column == 0L | column == 1L), TRUE))
  if (!valid) failTable(path, what, pattern, skip = 1)
  list(ids = ids, rows = rows)
}

readUnitigCounts <- function(path, patternIds) {
  checkStep1File(path)
  what <- "a pattern id and its number of unitigs"
  pattern <- "^[0-9]+ [0-9]+$"
  counts <- if (file.size(path) == 0) data.table(V1 = integer(0), V2 = integer(0)) else
    readStep1Table(path, what, pattern)
  if (ncol(counts) != 2 || !is.integer(counts[[1]]) || !is.integer(counts[[2]]) || anyNA(counts))
    failTable(path, what, pattern)
  if (nrow(counts) != length(patternIds) || !identical(counts[[1]], patternIds) || any(counts[[2]] < 1L))
    failReading(path, paste0("it does not give one positive unitig count for each pattern of ",
                             "bugwas_input.unique_rows.binary, in the same order"))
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
  fwriteChecked(out, path, sep = ",", col.names = FALSE, quote = FALSE)
}

runGemma <- function(gemma, genotypes, phenotypes, kinship, outDir, name, nVariants) {
  args <- c("-g", genotypes, "-p", phenotypes, "-k", kinship, "-lmm", "1", "-maf", "0", "-miss", "1",
            "-outdir", outDir, "-o", name)
  logFile <- file.path(outDir, paste0(name, ".output.txt"))
  result <- file.path(outDir, paste0(name, ".assoc.txt"))
  # A result left by an earlier run must not pass for this run's.
  unlink(result)
  # system2 quotes the command itself, the arguments are quoted here.
  status <- suppressWarnings(system2(gemma, shQuote(args), stdout = logFile, stderr = logFile))
  gemmaFailed <- function(what) {
    if (file.exists(logFile)) writeLines(readLines(logFile, warn = FALSE))
    fail(paste0("GEMMA (", gemma, ") ", what),
         "Check its output above; you can give TOVRIN a working GEMMA through -GEMMA-path")
  }
  if (status != 0 || !file.exists(result))
    gemmaFailed(if (status == 0) "ended with exit status 0 but wrote no result file" else
      paste0("failed with exit status ", status, if (!file.exists(result)) " and wrote no result file" else ""))
  # GEMMA does not check its own writes: on a full disk it ends with status 0 and a cut file.
  cut <- paste0("ended with exit status 0 but its result file ", absolutePath(result), " is cut")
  if (!endsWithLineEnd(result)) gemmaFailed(paste0(cut, ": its last line has no line end"))
  assoc <- fread(result, select = c("rs", "beta", "se", "p_wald"), colClasses = "character", showProgress = FALSE)
  # With -maf 0 and -miss 1 GEMMA tests every variant it is given, each on a line of its own.
  if (nrow(assoc) != nVariants)
    gemmaFailed(paste0(cut, ": it holds ", nrow(assoc), " of the ", nVariants, " tested variants"))
  assoc
}

# ---------------------------------------------------------------------------------------------------
# Lineage effects

# Bayesian Wald test of each principal component: ridge regression of the phenotype on the PC
# scores (prior variance of every coefficient sigma^2 / lambda, so PCs that carry more of the
# pattern variation are shrunk less), lambda from the marginal likelihood (with sigma^2 profiled
# out) unless it is given; sigma^2 is estimated with the residual degrees of freedom of the fit
# (strains - 1 - effective number of fitted coefficients), and each coefficient's posterior mean
# over its posterior standard deviation is tested against Student's t with the same degrees of
# freedom. sigma^2 is estimated from the same strains, so the normal (chi-square) reference
# overstates the evidence by orders of magnitude at a few dozen strains; as lambda goes to 0 the test
# becomes the ordinary regression t-test.
bayesianWaldPCs <- function(y, scores, lambda = NULL) {
  y <- y - mean(y)
  S <- sweep(scores, 2, colMeans(scores))
  dof <- max(length(y) - 1, 1)
  e <- eigen(tcrossprod(S), symmetric = TRUE)
  d <- pmax(e$values, 0)
  uy2 <- as.vector(crossprod(e$vectors, y))^2
  # y' (I + S S' / lambda)^-1 y: the residual sum of squares plus the ridge penalty.
  penalisedRss <- function(lambda) sum(uy2 / (1 + d / lambda))
  negLogLik <- function(logLambda) {
    lambda <- exp(logLambda)
    0.5 * (dof * log(penalisedRss(lambda) / dof) + sum(log1p(d / lambda)))
  }
  if (is.null(lambda)) {
    # Search lambda over a wide range around the typical PC variance.
    typical <- max(mean(d), 1e-12)
    lambda <- exp(optimize(negLogLik, log(typical) + c(-15, 15))$minimum)
  }
  covariance <- solve(crossprod(S) + diag(lambda, ncol(S)))
  beta <- as.vector(covariance %*% crossprod(S, y))
  residualDf <- max(dof - sum(d / (d + lambda)), 1e-8)
  wald <- beta^2 / (penalisedRss(lambda) / residualDf * diag(covariance))
  2 * pt(-sqrt(wald), residualDf)
}

# The lineage effects: the principal components of the relatedness of all strains, the Bayesian
# Wald test of each against the phenotype, and the PC each tested pattern correlates with most.
# Returns list(vectors (strains x PCs, centred, unit norm), scores, pValues, threshold (Bonferroni
# over the PCs), significant (PC numbers), patternPC (one per tested pattern, 0 for none)).
lineageEffects <- function(rows, tested, patternMeans, phenotypes, gramAll) {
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
  threshold <- 0.05 / max(npc, 1)

  # The eigenvectors are centred and of unit norm, so a pattern's correlation with a PC is the
  # centred pattern's projection divided by its norm. A pattern that does not vary (only with
  # -maf 0) correlates with none and keeps 0.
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
  list(vectors = vectors, scores = scores, pValues = pcP, threshold = threshold,
       significant = which(pcP < threshold), patternPC = patternPC)
}

# A branch of the tree is a bipartition of the strains, so it gets the PC its clade correlates
# with most: one PC number per row of tree$edge, 0 where no PC varies.
branchPCs <- function(tree, strainIds, vectors) {
  ntip <- length(tree$tip.label)
  post <- reorder(tree, "postorder")
  clade <- matrix(FALSE, ntip + tree$Nnode, ntip)
  clade[cbind(seq_len(ntip), seq_len(ntip))] <- TRUE
  for (i in seq_len(nrow(post$edge))) {
    parent <- post$edge[i, 1]
    clade[parent, ] <- clade[parent, ] | clade[post$edge[i, 2], ]
  }
  strainOfTip <- match(tree$tip.label, strainIds)
  edgePC <- integer(nrow(tree$edge))
  if (ncol(vectors) == 0) return(edgePC)
  for (i in seq_len(nrow(tree$edge))) {
    z <- numeric(length(strainIds))
    z[strainOfTip[clade[tree$edge[i, 2], ]]] <- 1
    z <- z - mean(z)
    if (sum(z^2) > 0) edgePC[i] <- which.max(abs(crossprod(vectors, z)))
  }
  edgePC
}

drawLineageFigures <- function(effects, edgePC, tree, rows, tested, prefix, pValues) {
  significant <- effects$significant
  npc <- length(effects$pValues)
  palette <- if (length(significant) > 0) hcl.colors(max(length(significant), 2), "Dark 3")[seq_along(significant)]
  pcColour <- rep("grey70", npc)
  pcColour[significant] <- palette
  colourOf <- function(pc) ifelse(pc > 0 & pc %in% significant, pcColour[pmax(pc, 1)], "grey70")
  bitmap <- if (capabilities("cairo")) "cairo" else getOption("bitmapType")
  legendSignificant <- function(where) {
    if (length(significant) > 0)
      legend(where, legend = paste0("PC ", significant), fill = palette, bty = "n", cex = 0.8,
             ncol = ceiling(length(significant) / 12))
  }

  # Manhattan-like plot: every tested pattern by its id.
  hasP <- is.finite(pValues)
  logP <- -log10(pmax(pValues[hasP], .Machine$double.xmin))
  colours <- colourOf(effects$patternPC)
  ids <- rows[[1]][tested]
  manhattanTitle <- "Patterns coloured by the significant PC they correlate with most"
  pngChecked(paste0(prefix, "_SNPs_PC_manhattan.png"), 1400, 700, bitmap, function() {
    if (any(hasP)) {
      plot(ids[hasP], logP, pch = 20, col = colours[hasP], xlab = "Pattern id", ylab = expression(-log[10](p)),
           main = manhattanTitle, ylim = c(0, max(c(logP, 1)) * 1.05))
      legendSignificant("topright")
    } else {
      plot.new(); title(manhattanTitle); text(0.5, 0.5, "No pattern was tested")
    }
  })

  # Bayesian Wald test of each PC.
  pngChecked(paste0(prefix, "_barplot_BayesianWald_PCs.png"), 1400, 700, bitmap, function() {
    if (npc > 0) {
      pcLogP <- -log10(pmax(effects$pValues, .Machine$double.xmin))
      barplot(pcLogP, names.arg = seq_len(npc), col = pcColour, border = NA, xlab = "Principal component",
              ylab = expression(-log[10](p)), main = "Bayesian Wald test of the principal components",
              ylim = c(0, max(c(pcLogP, -log10(effects$threshold))) * 1.1))
      abline(h = -log10(effects$threshold), lty = 2, col = "red")
      legendSignificant("topright")
    } else {
      plot.new(); title("Bayesian Wald test of the principal components"); text(0.5, 0.5, "No principal component varies")
    }
  })

  ntip <- length(tree$tip.label)
  height <- max(700, min(12000, 14 * ntip))
  pngChecked(paste0(prefix, "_tree_branchescolouredbyPC.png"), 1200, height, bitmap, function() {
    plot(tree, edge.color = colourOf(edgePC), edge.width = 2, show.tip.label = ntip <= 400, cex = 0.7,
         main = "Branches coloured by the significant PC of their clade")
    legendSignificant("topleft")
  })
}

lineageAnalysis <- function(rows, tested, patternMeans, phenotypes, gramAll, tree, strainIds, prefix, pValues) {
  effects <- lineageEffects(rows, tested, patternMeans, phenotypes, gramAll)
  drawLineageFigures(effects, branchPCs(tree, strainIds, effects$vectors), tree, rows, tested, prefix, pValues)
  invisible(effects)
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
      failReading(phenotypeFile, "its strains differ from those of bugwas_input.unique_rows.binary")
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
    fwriteChecked(as.data.table(kinship), file.path(tmpDir, "relatedness.txt"), sep = "\t", col.names = FALSE)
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
    writeLinesChecked(ifelse(withPheno, sprintf("%.17g", y), "NA"), file.path(tmpDir, "phenotypes.txt"))
  })
  assoc <- stage("Running GEMMA", {
    runGemma(gemma, file.path(tmpDir, "genotypes.txt"), file.path(tmpDir, "phenotypes.txt"),
             file.path(tmpDir, "relatedness.txt"), tmpDir, "lmm", length(toGemma) + !is.null(dummy))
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
    writeLinesChecked(lines, partial)
    if (!file.rename(partial, resultFile))
      fail(paste0("Cannot write ", resultFile), "Check that the step2 folder is writable")
    cat(sum(ok), " of ", nrow(rows), " patterns tested (-maf ", args[6], ")\n", sep = "")
  })
  invisible(NULL)
}

# Run as a script; sourcing the file only defines its functions.
if (sys.nframe() == 0L)
  tryCatch(main(commandArgs(trailingOnly = TRUE)),
           error = function(e) fail(paste0("The association test stopped: ", conditionMessage(e)),
                                    "Check the inputs in the step1 folder, or re-run TOVRIN without -skip1"))
