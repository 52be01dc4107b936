-- Report templates: the template store, the template-to-form links and the
-- design configuration. Only administrators may write these tables: their
-- SQL and expressions run with the service's database rights.
create table vorlixreports (caption varchar(250), design longblob, blobno numeric(3));
create table vxfastlink (caption varchar(250), transid varchar(250), output varchar(50),
  efont varchar(1), hasserverimage varchar(5));
create table vx_configure_fast_prints (
  vx_configure_fast_printsid numeric(16), form_name varchar(250), form_template varchar(250),
  template_name varchar(250), sql_text text, report_outputformat varchar(20),
  detail_datasource_sql_text text, tbl_detail_band text, detail_data_frame_type varchar(30),
  report_title text, page_header text, fr_body text, report_summary text, page_footer text,
  rt_image_left varchar(100), rt_image_right varchar(100), ph_image_left varchar(100),
  ph_image_right varchar(100), rs_image_left varchar(100), rs_image_right varchar(100),
  pf_image_left varchar(100), pf_image_right varchar(100), report_title_height varchar(20),
  Paper_Size varchar(20), Paper_Width varchar(20), Paper_Height varchar(20),
  print_app_title varchar(1), print_app_subtitle varchar(1), print_app_logo varchar(1));
