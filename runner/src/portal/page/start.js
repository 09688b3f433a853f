// ---- Start ------------------------------------------------------------------------------------

function startTab() {
  const fromQuery = new URLSearchParams(window.location.search).get('tab');
  if (fromQuery) return fromQuery;
  const fromHash = window.location.hash.replace(/^#/, '');
  return fromHash || 'apps';
}

(function start() {
  $('fileList').addEventListener('click', onFileListClick);

  const zone = $('dropZone');
  const input = $('fileInput');
  zone.addEventListener('click', function (e) {
    if (e.target !== input) input.click();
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

  loadStatus();
  switchTab(startTab());
  setInterval(loadStatus, 10000);
})();
</script>
