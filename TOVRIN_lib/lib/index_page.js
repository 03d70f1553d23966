// Script of the index page: the table of all components (window.components, filled in by the
// pipeline), sortable by every column and filterable by annotation name (window.annotationNames
// maps each marked name, as it appears in a component's annCat text, to the name itself).
(function () {
  'use strict';

  function byId(id) { return document.getElementById(id); }

  var components = window.components || [];
  var annotationNames = window.annotationNames || {};

  // Each component's preview cell is the filled row template; its data attributes carry the
  // figures shown in the other columns, as written by the pipeline.
  var parser = document.createElement('template');
  function rowFromComponent(c) {
    parser.innerHTML = c.preview;
    var el = parser.content.querySelector('[data-nb-unitigs]');
    function attr(name) { return el ? el.getAttribute(name) : null; }
    function number(text, fallback) {
      var x = text === null ? NaN : Number(text);
      return isNaN(x) ? fallback : x;
    }
    var pText = attr('data-p-value');
    var qText = attr('data-q-value');
    return {
      id: c.id,
      preview: c.preview,
      nbUnitigs: number(attr('data-nb-unitigs'), null),
      nbSigUnitigs: number(attr('data-nb-sig-unitigs'), null),
      pvalue: number(pText, c.pvalue),
      pvalueText: pText === null ? String(c.pvalue) : pText,
      qvalue: number(qText, c.qvalue),
      qvalueText: qText === null ? String(c.qvalue) : qText,
      annCat: c.annCat || '',
      annotations: c.annHOT || []
    };
  }
  var rows = components.map(rowFromComponent);

  function componentLink(cell) {
    var link = document.createElement('a');
    link.href = 'components/comp_' + cell.getValue() + '.html';
    link.textContent = String(cell.getValue());
    return link;
  }

  // Annotation names come from the user's databases: shown as text, never as HTML.
  function annotationList(cell) {
    var list = cell.getValue();
    if (!list.length) return 'No annotations found';
    var ul = document.createElement('ul');
    ul.className = 'tv-annotation-list';
    list.forEach(function (a) {
      var li = document.createElement('li');
      li.appendChild(document.createTextNode(String(a[0]) + ' '));
      var meta = document.createElement('span');
      meta.className = 'tv-annotation-meta';
      meta.textContent = '(' + a[1] + (a[1] === 1 ? ' unitig' : ' unitigs') + ', e-value ' + Number(a[2]).toExponential(2) + ')';
      li.appendChild(meta);
      ul.appendChild(li);
    });
    return ul;
  }

  function annotationText(list) {
    return list.map(function (a) { return String(a[0]); }).join('\u0000');
  }

  var table = new Tabulator('#tv-components', {
    data: rows,
    index: 'id',
    layout: 'fitDataStretch',
    pagination: true,
    paginationSize: 50,
    paginationSizeSelector: [25, 50, 100, 500],
    paginationCounter: 'rows',
    placeholder: 'No significant unitig, hence no component',
    columns: [
      { title: 'Component', field: 'id', sorter: 'number', formatter: componentLink },
      { title: 'Preview', field: 'preview', formatter: 'html', headerSort: false },
      { title: 'Unitigs', field: 'nbUnitigs', sorter: 'number', hozAlign: 'right' },
      { title: 'Significant unitigs', field: 'nbSigUnitigs', sorter: 'number', hozAlign: 'right' },
      { title: 'Smallest p-value', field: 'pvalue', sorter: 'number', hozAlign: 'right',
        formatter: function (cell) { return cell.getRow().getData().pvalueText; } },
      { title: 'Smallest q-value', field: 'qvalue', sorter: 'number', hozAlign: 'right',
        formatter: function (cell) { return cell.getRow().getData().qvalueText; } },
      { title: 'Annotations', field: 'annotations', formatter: annotationList, widthGrow: 3,
        sorter: function (a, b) { return annotationText(a).localeCompare(annotationText(b)); } }
    ]
  });
  window.componentsTable = table;

  var select = byId('tv-annotation-filter');
  Object.keys(annotationNames).forEach(function (marked) {
    var option = document.createElement('option');
    option.value = marked;
    option.textContent = String(annotationNames[marked]);
    select.appendChild(option);
  });

  function showCount(shown) {
    byId('tv-row-count').textContent = shown + ' of ' + rows.length + (rows.length === 1 ? ' component' : ' components');
  }

  table.on('tableBuilt', function () {
    showCount(rows.length);
    select.addEventListener('change', function () {
      var marked = select.value;
      if (marked === '') table.clearFilter();
      else table.setFilter(function (row) { return row.annCat.indexOf(marked) !== -1; });
    });
  });
  table.on('dataFiltered', function (filters, filteredRows) { showCount(filteredRows.length); });

  // A preview that could not be loaded is replaced by the placeholder image.
  document.addEventListener('error', function (evt) {
    var img = evt.target;
    if (img && img.tagName === 'IMG' && img.classList.contains('tv-thumbnail') && !img.dataset.fallback) {
      img.dataset.fallback = '1';
      img.src = 'components/lib/resources/nopreview.png';
    }
  }, true);

  byId('tv-command-line-text').textContent = byId('tv-command-line').textContent.replace(/^\n+|\s+$/g, '');
})();
