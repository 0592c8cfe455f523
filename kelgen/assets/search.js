// Kel reference search.
(function () {
  'use strict';
  var index = window.KEL_INDEX || [];
  var kinds = { d: 'data type', f: 'fault', i: 'interface', e: 'enumeration', n: 'namespace' };
  var input = document.getElementById('q');
  var list = document.getElementById('results');
  var status = document.getElementById('status');
  var limit = 200;

  function rank(entry, q) {
    var schema = entry[0].toLowerCase(), cpp = entry[1].toLowerCase();
    var last = schema.slice(schema.lastIndexOf('.') + 1);
    if (last === q || schema === q || cpp === q || cpp.slice(cpp.lastIndexOf(':') + 1) === q) return [0];
    if (last.indexOf(q) === 0) return [1];
    if (schema.indexOf(q) >= 0 || cpp.indexOf(q) >= 0) return [2];
    if (entry[4]) {
      var fields = entry[4].split(' '), partial = null;
      for (var i = 0; i < fields.length; i++) {
        var f = fields[i].toLowerCase();
        if (f === q) return [3, fields[i]];
        if (partial === null && f.indexOf(q) >= 0) partial = fields[i];
      }
      if (partial !== null) return [4, partial];
    }
    return null;
  }

  function run() {
    var q = input.value.trim().toLowerCase();
    list.textContent = '';
    if (q === '') { status.textContent = ''; return; }
    var hits = [];
    for (var i = 0; i < index.length; i++) {
      var r = rank(index[i], q);
      if (r !== null) hits.push({ rank: r[0], field: r[1], entry: index[i] });
    }
    hits.sort(function (a, b) {
      return a.rank - b.rank || (a.entry[0] < b.entry[0] ? -1 : a.entry[0] > b.entry[0] ? 1 : 0);
    });
    status.textContent = hits.length === 0 ? 'Nothing found.' :
        hits.length + (hits.length === 1 ? ' match' : ' matches') +
        (hits.length > limit ? ', the first ' + limit + ' shown.' : '.');
    for (var j = 0; j < hits.length && j < limit; j++) {
      var h = hits[j], e = h.entry;
      var li = document.createElement('li');
      var a = document.createElement('a');
      a.href = e[3] + (h.field ? '#f-' + h.field : '');
      a.textContent = e[0] + (h.field ? '.' + h.field : '');
      li.appendChild(a);
      var info = document.createElement('span');
      info.className = 'muted';
      info.textContent = ' ' + kinds[e[2]] + (h.field ? ' field' : '') + ' \u2014 ' + e[1];
      li.appendChild(info);
      list.appendChild(li);
    }
  }

  input.addEventListener('input', run);
  var match = /[?&]q=([^&]*)/.exec(window.location.search);
  if (match) input.value = decodeURIComponent(match[1].replace(/\+/g, ' '));
  run();
})();
