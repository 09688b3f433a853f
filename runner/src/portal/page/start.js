// ---- Start ------------------------------------------------------------------------------------

function startTab() {
  const fromQuery = new URLSearchParams(window.location.search).get('tab');
  if (fromQuery) return fromQuery;
  const fromHash = window.location.hash.replace(/^#/, '');
  return fromHash || 'apps';
}

(function start() {
  $('fileList').addEventListener('click', onFileListClick);
  $('fileList').addEventListener('keydown', onFileListKey);

  const zone = $('dropZone');
  const input = $('fileInput');
  zone.addEventListener('click', function (e) {
    if (e.target !== input) input.click();
  });
  zone.addEventListener('keydown', function (e) {
    if (e.target !== zone || (e.key !== 'Enter' && e.key !== ' ')) return;
    e.preventDefault();
    input.click();
  });
  input.addEventListener('change', function () {
    const files = Array.from(input.files || []);
    input.value = '';
    handleFileSelect(files);
  });
  ['dragenter', 'dragover'].forEach(function (type) {
    zone.addEventListener(type, function (e) {
      e.preventDefault();
      zone.classList.add('dragover');
    });
  });
  ['dragleave', 'drop'].forEach(function (type) {
    zone.addEventListener(type, function (e) {
      e.preventDefault();
      zone.classList.remove('dragover');
    });
  });
  zone.addEventListener('drop', function (e) {
    const files = e.dataTransfer && e.dataTransfer.files;
    if (files && files.length) handleFileSelect(files);
  });

  const autoUnzip = $('autoUnzip');
  autoUnzip.addEventListener('change', function () {
    $('unzipModeRow').style.display = autoUnzip.checked ? 'flex' : 'none';
  });

  $('extractModal').addEventListener('click', function (e) {
    if (e.target === e.currentTarget) closeExtractModal();
  });
  // While the dialog is open, Escape closes it and Tab goes round its own controls only.
  document.addEventListener('keydown', function (e) {
    const modal = $('extractModal');
    if (!modal.classList.contains('active')) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      closeExtractModal();
    } else if (e.key === 'Tab') {
      const controls = Array.from(modal.querySelectorAll('input, select, button'))
          .filter(function (c) { return !c.disabled && c.getClientRects().length > 0; });
      if (controls.length === 0) return;
      const first = controls[0];
      const last = controls[controls.length - 1];
      const inside = modal.contains(document.activeElement);
      if (e.shiftKey && (!inside || document.activeElement === first)) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && (!inside || document.activeElement === last)) {
        e.preventDefault();
        first.focus();
      }
    }
  });
  // Arrow keys move between the radios without a click on their options: show the custom box the same way.
  document.querySelectorAll('input[name="extractDestType"]').forEach(function (radio) {
    radio.addEventListener('change', function () { if (radio.checked) selectExtractRadio(radio.value); });
  });

  loadStatus();
  switchTab(startTab());
  setInterval(loadStatus, 10000);
})();
</script>
