// Script of a component page: draws the component's unitig graph from window.componentGraph
// (filled in by the pipeline), shows the data of the clicked unitig and the component's
// annotation table, whose selected rows highlight their unitigs.
// When window.tovrinPreview is set (by the page renderer) only the graph is drawn, filling the window.
// window.layoutDone becomes true once the first layout has finished and been drawn.
(function () {
  'use strict';

  var data = window.componentGraph || {};
  var preview = window.tovrinPreview === true;

  // Above this many nodes the force-directed refinement is skipped: the spectral draft
  // placement alone takes well under a second, where the refinement would take many seconds.
  var DRAFT_LAYOUT_NODES = 2000;
  // Above this many nodes re-layouts are not animated and the viewport is drawn as a texture while panning.
  var LARGE_GRAPH_NODES = 1500;

  if (preview) document.body.classList.add('tv-preview');

  function byId(id) { return document.getElementById(id); }

  function formatEvalue(v) {
    var x = Number(v);
    return isFinite(x) ? x.toExponential(2) : String(v);
  }

  // Page title from the file name (comp_<id>.html).
  var match = /_(\d+)\.html$/.exec(decodeURIComponent(window.location.pathname));
  if (match) {
    byId('tv-title').textContent = 'Component ' + match[1];
    document.title = 'TOVRIN component ' + match[1];
  }

  // Each node element carries its own colour, size and opacity; they move into the element's
  // data and the style sheet maps them back, which the graph library handles much faster than
  // per-element styles. Sizes are relative to the largest strain count of the component: a
  // component whose counts are all zero gives sizes that are not numbers, drawn at the smallest size.
  var elements = data.elements || [];
  elements.forEach(function (el) {
    var s = el.style;
    if (!s || !el.data) return;
    el.data.tvColor = s['background-color'];
    el.data.tvWidth = s.width > 0 ? s.width : 50;
    el.data.tvHeight = s.height > 0 ? s.height : 50;
    el.data.tvOpacity = s['background-opacity'] === undefined ? 1 : s['background-opacity'];
    delete el.style;
  });

  var nbNodes = elements.filter(function (el) { return el.data && el.data.source === undefined; }).length;

  var cy = cytoscape({
    container: byId('cy'),
    elements: elements,
    minZoom: 0.005,
    maxZoom: 20,
    textureOnViewport: nbNodes > LARGE_GRAPH_NODES,
    hideEdgesOnViewport: nbNodes > LARGE_GRAPH_NODES,
    style: [
      { selector: 'node', style: {
        'label': 'data(info)',
        'font-size': 28,
        'min-zoomed-font-size': 9,
        'text-valign': 'center',
        'text-halign': 'center',
        'color': '#ffffff',
        'text-outline-width': 3,
        'text-outline-color': '#444444',
        'border-width': 3,
        'border-color': '#444444'
      } },
      { selector: 'node[tvColor]', style: { 'background-color': 'data(tvColor)' } },
      { selector: 'node[tvWidth]', style: { 'width': 'data(tvWidth)', 'height': 'data(tvHeight)' } },
      { selector: 'node[tvOpacity]', style: { 'background-opacity': 'data(tvOpacity)' } },
      { selector: 'edge', style: {
        'width': 8,
        'line-color': '#9aa1ab',
        'curve-style': 'bezier',
        'loop-sweep': '60deg'
      } },
      // A unitig joined to itself: the loop is drawn larger than the node so that it shows.
      { selector: 'edge:loop', style: {
        'control-point-step-size': function (edge) { return Math.max(60, edge.source().width() * 0.9); }
      } },
      { selector: 'node:selected', style: { 'border-width': 14, 'border-color': '#111111' } },
      { selector: 'node.tv-highlight', style: {
        'underlay-color': '#ff9800',
        'underlay-padding': 40,
        'underlay-opacity': 0.9,
        'underlay-shape': 'ellipse'
      } },
      { selector: '.tv-dim', style: { 'opacity': 0.2 } }
    ]
  });
  window.cy = cy;

  function layoutOptions(animate) {
    return {
      name: 'fcose',
      quality: nbNodes > DRAFT_LAYOUT_NODES ? 'draft' : 'default',
      randomize: true,
      animate: animate,
      animationDuration: 700,
      fit: true,
      padding: 30,
      nodeDimensionsIncludeLabels: false,
      idealEdgeLength: function () { return 120; },
      nodeRepulsion: function () { return 20000; },
      edgeElasticity: function () { return 0.45; }
    };
  }

  // Runs a layout and calls done once the nodes are at their final places. Should the
  // force-directed layout fail on some graph, a simple grid keeps the page usable.
  function runLayout(animate, done) {
    if (cy.nodes().empty()) { done(); return; }
    var layout;
    try {
      layout = cy.layout(layoutOptions(animate));
      layout.one('layoutstop', done);
      layout.run();
    } catch (err) {
      console.warn('Force-directed layout failed (' + err + '); using a grid layout');
      if (layout) layout.stop();
      layout = cy.layout({ name: 'grid', fit: true, padding: 30, animate: false });
      layout.one('layoutstop', done);
      layout.run();
    }
  }

  // Waits until the graph has been drawn at its final positions (two animation frames) before
  // telling the renderer that the page is ready.
  function whenDrawn(callback) {
    window.requestAnimationFrame(function () { window.requestAnimationFrame(callback); });
  }

  runLayout(false, function () {
    cy.fit(undefined, 30);
    whenDrawn(function () { window.layoutDone = true; });
  });

  if (preview) return;

  // Controls.
  function zoomBy(factor) {
    var c = byId('cy');
    cy.zoom({ level: cy.zoom() * factor, renderedPosition: { x: c.clientWidth / 2, y: c.clientHeight / 2 } });
  }
  byId('tv-zoom-in').addEventListener('click', function () { zoomBy(1.25); });
  byId('tv-zoom-out').addEventListener('click', function () { zoomBy(0.8); });
  byId('tv-fit').addEventListener('click', function () { cy.fit(undefined, 30); });
  byId('tv-relayout').addEventListener('click', function () {
    runLayout(nbNodes <= LARGE_GRAPH_NODES, function () {});
  });
  byId('tv-export').addEventListener('click', function () {
    var blob = cy.png({ output: 'blob', full: true, bg: '#ffffff', maxWidth: 4000, maxHeight: 4000 });
    var link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = (match ? 'comp_' + match[1] : 'component') + '.png';
    document.body.appendChild(link);
    link.click();
    document.body.removeChild(link);
    setTimeout(function () { URL.revokeObjectURL(link.href); }, 10000);
  });

  // Data of the clicked unitig. Every value is shown as text, never as HTML.
  var annotationNames = data.annotationNames || [];
  var nodeAnnotations = data.nodeAnnotations || {};

  function showNode(node) {
    var d = node.data();
    var table = byId('tv-node-data');
    table.querySelectorAll('[data-field]').forEach(function (cell) {
      var field = cell.getAttribute('data-field');
      if (field === 'id') cell.textContent = d.id;
      else if (field === 'annotations') fillNodeAnnotations(cell, d.id);
      else cell.textContent = d[field] === undefined ? '' : String(d[field]);
    });
    byId('tv-node-hint').hidden = true;
    table.hidden = false;
  }

  function fillNodeAnnotations(cell, nodeId) {
    cell.textContent = '';
    var found = nodeAnnotations[nodeId] || [];
    if (!found.length) { cell.textContent = 'None'; return; }
    var list = document.createElement('ul');
    list.className = 'tv-node-annotations';
    found.forEach(function (pair) {
      var item = document.createElement('li');
      var name = annotationNames[pair[0]];
      item.textContent = (name === undefined ? 'annotation ' + pair[0] : name) + ' (e-value ' + formatEvalue(pair[1]) + ')';
      list.appendChild(item);
    });
    cell.appendChild(list);
  }

  cy.on('tap', 'node', function (evt) { showNode(evt.target); });

  // Annotation table: one row per annotation; selected rows highlight their unitigs.
  var extraTags = data.extraTags || [];
  var annotationNodes = data.annotationNodes || [];
  var rows = (data.annotations || []).map(function (a) {
    var row = { id: a[0], name: annotationNames[a[0]], nbNodes: a[1], evalue: a[2], nodes: annotationNodes[a[0]] || [] };
    extraTags.forEach(function (tag, i) { row['tag' + i] = a[3 + i]; });
    return row;
  });

  function highlight(selectedRows) {
    cy.batch(function () {
      cy.elements().removeClass('tv-highlight tv-dim');
      if (!selectedRows.length) return;
      var wanted = {};
      selectedRows.forEach(function (row) { row.nodes.forEach(function (id) { wanted[id] = true; }); });
      var nodes = cy.nodes().filter(function (n) { return wanted[n.id()] === true; });
      nodes.addClass('tv-highlight');
      cy.elements().difference(nodes.union(nodes.edgesWith(nodes))).addClass('tv-dim');
    });
  }

  var columns = [
    { title: 'Annotation', field: 'name', formatter: 'plaintext', widthGrow: 3 },
    { title: 'Unitigs', field: 'nbNodes', sorter: 'number', hozAlign: 'right' },
    { title: 'Best e-value', field: 'evalue', sorter: 'number', hozAlign: 'right',
      formatter: function (cell) { return formatEvalue(cell.getValue()); } }
  ];
  extraTags.forEach(function (tag, i) {
    columns.push({ title: String(tag), field: 'tag' + i, formatter: 'plaintext' });
  });

  var annotationTable = new Tabulator('#tv-annotation-table', {
    data: rows,
    index: 'id',
    columns: columns,
    layout: 'fitColumns',
    selectableRows: true,
    maxHeight: '60vh',
    placeholder: 'No annotations found',
    initialSort: [{ column: 'evalue', dir: 'asc' }]
  });
  annotationTable.on('rowSelectionChanged', function (selectedData) { highlight(selectedData); });
  window.annotationTable = annotationTable;
})();
