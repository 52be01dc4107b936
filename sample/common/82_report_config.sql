-- The configuration row that designs the template "inv" of the form "sinv"
-- from the source template "inv_src": the invoice's main query and detail
-- table, a title with the customer's name, the amount twice in the body,
-- the application's title and logo, A4 paper and the logo on the right of
-- the page header. designfastreport('sinv', 'inv_src', 'inv') stores it.
insert into vx_configure_fast_prints (vx_configure_fast_printsid, form_name, form_template, template_name,
  sql_text, detail_datasource_sql_text, tbl_detail_band, report_title, fr_body, page_header,
  report_summary, page_footer, print_app_title, print_app_subtitle, print_app_logo, report_title_height,
  Paper_Size, Paper_Width, Paper_Height, ph_image_right)
values (1, 'sinv', 'inv_src', 'inv',
  'select amt, logo from sinv_v where recordid = :recordid',
  'select code, qty, rate, amount from sinvdtl where sinvid = :recordid',
  '~~|Rate|no|80|center|Arial|9|clRed|italic|#,##0.00~',
  '<p>Customer: {Customer [custname]}</p>', '{Amount [amt]} and {Amount [amt]}', '', '', '',
  'T', '', 't', '120', 'a4', '210', '297', 'logo');
